// --events FILE: every event as one JSON object a line. Lines are buffered
// and written out together: when the decoder runs dry (flush), at most
// flush_period after the oldest line not yet out (flush_if_due), and at the
// end event, so a reader of a pipe is never more than that behind and
// nothing is left unwritten.
//
// A line is whole or not there: a write that fails halfway is cut back off
// the file. After the first failure nothing more is written and the lines
// are counted as lost. A pipe's reader holds the run back rather than lose
// lines, until the run is asked to end.
#pragma once

#include "platform/open_waiting.hpp"
#include "site/output.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace tracking {

class EventLines final : public site::Output {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds flush_period{100};

    EventLines() = default;
    ~EventLines() override;
    EventLines(const EventLines&) = delete;
    EventLines& operator=(const EventLines&) = delete;

    // "-" is standard output. False (and no file) when it cannot be written.
    // A FIFO waits for its reader as `wait` says.
    bool open(const std::string& path, const platform::OpenWait& wait = {});
    bool is_open() const { return fd_ >= 0; }
    // Once `asked_to_end` says so, the wait for a pipe's room is bounded.
    void set_give_up(std::function<bool()> asked_to_end) { give_up_ = std::move(asked_to_end); }

    void event(const site::SiteEvent& e) override;
    std::string finish(clock::time_point deadline) override;
    site::Loss loss() const override;

    void flush();
    void flush_if_due(clock::time_point now);

    std::uint64_t lost() const { return lost_; }
    // The sentence to warn with at the first failure, and its reason.
    const std::string& failure() const { return failure_; }
    const std::string& failure_reason() const { return failure_reason_; }

private:
    void put(const std::string& text);
    std::pair<int, std::size_t> put_into_pipe(const std::string& text);
    void close();

    int fd_ = -1;
    bool owned_ = false;
    bool pipe_ = false;         // fd_ is a pipe, FIFO or socket
    std::function<bool()> give_up_;
    std::string path_;          // as given
    std::string name_;          // the path, for messages
    std::string buffer_;        // lines not yet written out
    clock::time_point buffered_since_{};
    bool failed_ = false;
    std::uint64_t lost_ = 0;
    std::string failure_;
    std::string failure_reason_;
};

} // namespace tracking
