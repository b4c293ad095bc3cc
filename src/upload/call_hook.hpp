// --on-call CMD: a command run for each finished call with a recording,
// with the recording's path and its call's JSON as its last two arguments.
// No shell: CMD is split at spaces into the program and its first
// arguments, so nothing in a call's fields can become a command. The
// commands run one at a time in a thread of their own; a command that
// fails, or says something on standard error, is warned with both.
#pragma once

#include "site/output.hpp"
#include "tracking/event_stream.hpp"
#include "upload/finished_call.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace upload {

class CallHook : public site::Output {
public:
    static constexpr std::size_t queue_bound = 1000;      // calls waiting for the command
    static constexpr std::chrono::seconds time_limit{60};   // a command running longer is ended

    // Empty argv: the sentence in `error`.
    static std::vector<std::string> split(const std::string& command, std::string& error);
    explicit CallHook(std::vector<std::string> argv);
    ~CallHook() override;
    CallHook(const CallHook&) = delete;
    CallHook& operator=(const CallHook&) = delete;

    void event(const site::SiteEvent& e) override;
    // Runs what waits until the deadline; what is left is counted as lost.
    std::string finish(std::chrono::steady_clock::time_point deadline) override;
    std::vector<std::string> take_warnings();
    std::uint64_t failures() const;   // runs that failed
    std::uint64_t lost() const;       // calls never handed to the command

private:
    void run();
    void run_one(const FinishedCall& call);
    void warn(std::string text);

    std::vector<std::string> argv_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<FinishedCall> calls_;
    std::vector<std::string> warnings_;
    std::uint64_t failures_ = 0, lost_ = 0;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::thread thread_;
};

} // namespace upload
