#include "tracking/call_log.hpp"

#include "platform/write_whole.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tracking {

namespace {

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Non-blocking, so that a FIFO with no reader is a failed write (tried again
// later) rather than a wait in open(2).
int open_log(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
}

// A reader at the other end sees the end of the log when it is closed.
bool is_stream(int fd)
{
    struct stat st{};
    return ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
}

} // namespace

CallLog::CallLog(std::string path, Warn warn) : path_(std::move(path)), warn_(std::move(warn)), json_(ends_with(path_, ".jsonl"))
{
}

CallLog::~CallLog()
{
    if (kept_fd_ >= 0) ::close(kept_fd_);
}

std::string CallLog::check(const platform::OpenWait& wait)
{
    struct stat st{};
    const bool fifo = ::stat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    const int fd = fifo ? platform::open_waiting(path_, O_WRONLY | O_APPEND | O_CLOEXEC, wait) : open_log(path_);
    // Once the reader is there, a reader that falls behind must not hold up decoding.
    if (fd >= 0 && fifo) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (fd < 0)
        return "Cannot write the call log " + path_ + " (" + std::strerror(errno) + "); give a writable --calls file.";
    // A new CSV log has its header from the start, calls or not.
    const int err = write_header_if_new(fd);
    if (err == 0 && is_stream(fd)) kept_fd_ = fd;
    else ::close(fd);
    if (err != 0)
        return "Cannot write the call log " + path_ + " (" + std::strerror(err) + "); give a writable --calls file.";
    return {};
}

int CallLog::write_header_if_new(int fd) const
{
    struct stat st{};
    if (json_ || ::fstat(fd, &st) != 0) return 0;
    // A pipe's or terminal's reader starts reading at its opening: it gets the header too.
    const bool reader_starts_here = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(fd);
    if (!reader_starts_here && (!S_ISREG(st.st_mode) || st.st_size != 0)) return 0;
    const std::string header = csv_header();
    return platform::write_all(fd, header.data(), header.size()).error;
}

void CallLog::write(const CallRecord& call)
{
    pending_ += json_ ? "{" + json_members(call) + "}\n" : csv_line(call);
    flush();
}

void CallLog::retry()
{
    if (!pending_.empty()) flush();
}

bool CallLog::flush()
{
    const bool kept = kept_fd_ >= 0;
    const int fd = kept ? kept_fd_ : open_log(path_);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (!kept) err = write_header_if_new(fd);
        // What reached the file stays there; only the rest waits. A line
        // cut by a full disk is finished by the next write, never repeated.
        if (err == 0) {
            const auto out = platform::write_all(fd, pending_.data(), pending_.size());
            err = out.error;
            pending_.erase(0, out.done);
        }
        if (!kept && (err == 0 || err == EAGAIN) && is_stream(fd)) {
            kept_fd_ = fd;
        } else if (kept && err != 0 && err != EAGAIN) {
            // The reader left: opened again for the next one.
            ::close(kept_fd_);
            kept_fd_ = -1;
        } else if (!kept && ::close(fd) != 0 && err == 0 && errno != EINTR) {
            err = errno;
        }
    }
    // A reader behind by a pipe's worth: the rest waits for it, no outage.
    if (err == EAGAIN) return false;
    if (err == 0) {
        if (outage_) warn_("The call log " + path_ + " is written again; no call was lost.");
        outage_ = false;
        return true;
    }
    failure_ = std::strerror(err);
    if (!outage_)
        warn_("Cannot write the call log " + path_ + " (" + std::strerror(err) +
              "); calls are kept and written when it works again.");
    outage_ = true;
    return false;
}

std::size_t CallLog::waiting() const { return static_cast<std::size_t>(std::count(pending_.begin(), pending_.end(), '\n')); }

} // namespace tracking
