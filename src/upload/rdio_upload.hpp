// Each finished call with a recording uploaded to a call server that
// speaks rdio-scanner's POST /api/call-upload. The calls wait in a folder
// on disk, one small file each, and go one at a time in order, so a server
// that is down for hours, or a restart, loses nothing; beyond the bound the
// oldest are dropped, counted and warned. The decoding thread only copies
// the call's event line, which is what a queue file holds.
#pragma once

#include "site/output.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/follow_list.hpp"
#include "upload/finished_call.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace upload {

struct RdioSettings {
    std::string url;                          // the server; /api/call-upload is added unless given
    std::string key;                          // the API key
    std::string queue_dir;                    // where calls wait
    std::size_t queue_max = 5000;             // calls waiting at most
    std::optional<tracking::FollowList> allow;   // only these talkgroups; none: every one
    tracking::FollowList deny;                // never these
    std::string site_label;                   // --site, or empty: the system ID
    std::chrono::milliseconds first_retry{1000}, last_retry{std::chrono::seconds(60)};
};

class RdioUpload : public site::Output {
public:
    // Takes up what an earlier run left waiting in the queue folder.
    explicit RdioUpload(RdioSettings settings);
    ~RdioUpload() override;
    RdioUpload(const RdioUpload&) = delete;
    RdioUpload& operator=(const RdioUpload&) = delete;

    // Empty, or why the queue folder cannot be used.
    std::string start();
    void event(const site::SiteEvent& e) override;
    // Sends what it can until the deadline; the rest stays in the folder for the next run.
    std::string finish(std::chrono::steady_clock::time_point deadline) override;

    std::vector<std::string> take_warnings();
    std::uint64_t lost() const;        // calls dropped beyond the bound or whose recording was gone
    std::uint64_t queued() const;      // waiting now
    std::uint64_t failures() const;    // attempts that failed
    std::uint64_t sent() const;

private:
    void run();
    void take_lines();
    bool post(const std::string& job_path, std::string& why);
    void drop_beyond_bound();
    std::vector<std::string> waiting() const;   // the queue's files, oldest first
    void warn(std::string text);

    RdioSettings settings_;
    std::string endpoint_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> lines_;   // from the decoding thread
    std::vector<std::string> warnings_;
    std::uint64_t lost_ = 0, failures_ = 0, sent_ = 0, queued_ = 0;
    std::uint64_t next_ = 0;           // numbers the queue's files within a run
    bool stopping_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    bool drop_warned_ = false;
    std::thread thread_;
};

} // namespace upload
