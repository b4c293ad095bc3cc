// One JSON file per finished call beside its recording (the same base name,
// .json), written once the WAV is complete, in the field names and units
// that call servers' directory watchers import: frequency in Hz, Unix
// seconds, the talkgroup in decimal; and our own LCN, hex ID and AFS.
// The files are written on this output's own thread.
#pragma once

#include "site/output.hpp"
#include "tracking/call_record.hpp"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace site {

class CallJsonOutput final : public Output {
public:
    bool reads_lines() const override { return false; }   // typed fields only
    static constexpr std::size_t queue_bound = 1000;   // calls waiting for the disk; beyond, lost and counted

    // site_name: the short name call servers file the calls under (--site, else the system ID).
    explicit CallJsonOutput(std::string site_name);
    ~CallJsonOutput() override;
    CallJsonOutput(const CallJsonOutput&) = delete;
    CallJsonOutput& operator=(const CallJsonOutput&) = delete;

    void event(const SiteEvent& e) override;
    void warnings(std::vector<std::string>& out) override;
    std::string finish(std::chrono::steady_clock::time_point deadline) override;
    Loss loss() const override;

    // The file's text for a call recorded into call.file (tested without a disk).
    static std::string json_of(const tracking::CallRecord& call, const std::string& site_name);

private:
    void run();

    const std::string site_name_;
    std::map<std::string, tracking::CallRecord> ended_;   // decoding thread: calls whose recording is not complete yet
    static constexpr int lcns = 33;
    std::array<std::vector<std::string>, lcns> complete_;   // decoding thread: per LCN, recordings whose call goes on
    std::array<std::optional<tracking::CallRecord>, lcns> last_ended_;   // decoding thread: per LCN, the call that ended last
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<tracking::CallRecord> queue_;
    bool stopping_ = false;
    bool idle_ = true;
    std::uint64_t lost_ = 0;
    std::string last_failure_;
    std::vector<std::string> warnings_;
    bool warned_ = false;
    std::thread thread_;
};

} // namespace site
