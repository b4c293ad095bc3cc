#include "tracking/event_lines.hpp"

#include "platform/write_whole.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tracking {

namespace {

// Written out before it grows past this, whatever the time.
constexpr std::size_t buffer_limit = 1 << 16;
// How long a pipe's reader may keep the events waiting once the run is to end.
constexpr auto give_up_after = std::chrono::seconds(1);
constexpr int reader_gone = -1;   // a put_into_pipe error: the reader stopped reading

} // namespace

EventLines::~EventLines()
{
    flush();
    close();
}

void EventLines::close()
{
    if (fd_ >= 0 && owned_) ::close(fd_);
    fd_ = -1;
    owned_ = false;
}

bool EventLines::open(const std::string& path, const platform::OpenWait& wait)
{
    flush();
    close();
    failed_ = false;
    lost_ = 0;
    failure_.clear();
    failure_reason_.clear();
    path_ = path;
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        name_ = "standard output";
    } else {
        name_ = path;
        fd_ = platform::open_waiting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, wait);
        owned_ = fd_ >= 0;
    }
    struct stat st{};
    pipe_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    return fd_ >= 0;
}

void EventLines::event(const site::SiteEvent& e)
{
    // The file keeps what happened, not how often someone looked.
    if (e.kind == site::EventKind::figures) return;
    if (fd_ < 0) {
        if (failed_) ++lost_;
        return;
    }
    if (buffer_.empty()) buffered_since_ = clock::now();
    buffer_ += e.line;
    buffer_ += '\n';
    if (buffer_.size() >= buffer_limit || e.kind == site::EventKind::end) flush();
}

std::string EventLines::finish(clock::time_point)
{
    flush();
    return {};
}

site::Loss EventLines::loss() const
{
    if (lost_ == 0) return {};
    return {lost_, "--events " + path_ + " lost its last " + std::to_string(lost_) + " events (" + failure_reason_ + ")."};
}

void EventLines::flush()
{
    if (buffer_.empty()) return;
    if (fd_ >= 0) put(buffer_);
    buffer_.clear();
}

void EventLines::flush_if_due(clock::time_point now)
{
    if (!buffer_.empty() && now - buffered_since_ >= flush_period) flush();
}

std::pair<int, std::size_t> EventLines::put_into_pipe(const std::string& text)
{
    std::size_t done = 0;
    std::optional<clock::time_point> deadline;
    while (done < text.size()) {
        // Room is waited for here, where a signal is seen: a write would wait where it is not.
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return {errno, done};
        if (ready > 0) {
            // Room for PIPE_BUF bytes is there once poll says so; no more is asked for.
            const ssize_t n = ::write(fd_, text.data() + done, std::min<std::size_t>(text.size() - done, PIPE_BUF));
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return {n == 0 ? EIO : errno, done};
        }
        if (give_up_ && give_up_()) {
            const auto now = clock::now();
            if (!deadline) deadline = now + give_up_after;
            if (now >= *deadline) return {reader_gone, done};
        }
    }
    return {0, done};
}

void EventLines::put(const std::string& text)
{
    const auto [err, done] = pipe_ ? put_into_pipe(text) : [&] {
        const platform::WriteOutcome w = platform::write_all(fd_, text.data(), text.size());
        return std::pair<int, std::size_t>{w.error, w.done};
    }();
    if (err != 0) {
        // A line cut short on a full disk comes off again, so the file holds
        // whole lines; the lines written whole before it stay.
        const std::size_t whole = done > 0 ? text.rfind('\n', done - 1) + 1 : 0;   // npos + 1 is 0
        if (done > whole) platform::cut_back(fd_, done - whole);
        close();
        failed_ = true;
        lost_ += static_cast<std::uint64_t>(
            std::count(text.begin() + static_cast<std::ptrdiff_t>(whole), text.end(), '\n'));
        failure_reason_ = err == reader_gone ? "its reader stopped reading as the run ended" : std::strerror(err);
        failure_ = "Cannot write the events to " + name_ + " (" + failure_reason_ +
                   "); the events from here on are lost.";
    }
}

} // namespace tracking
