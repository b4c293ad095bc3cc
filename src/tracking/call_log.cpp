#include "tracking/call_log.hpp"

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

// Writes text from its start; done says how much went out. 0 or the errno.
int write_all(int fd, const std::string& text, std::size_t& done)
{
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Non-blocking, so that a FIFO with no reader is a failed write (tried again
// later) rather than a wait in open(2).
int open_log(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
}

} // namespace

CallLog::CallLog(std::string path, Warn warn) : path_(std::move(path)), warn_(std::move(warn)), json_(ends_with(path_, ".jsonl"))
{
}

std::string CallLog::check() const
{
    const int fd = open_log(path_);
    if (fd < 0)
        return "Cannot write the call log " + path_ + " (" + std::strerror(errno) + "); give a writable --calls file.";
    // A new CSV log has its header from the start, calls or not.
    struct stat st{};
    std::size_t done = 0;
    int err = 0;
    if (!json_ && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) err = write_all(fd, csv_header(), done);
    ::close(fd);
    if (err != 0)
        return "Cannot write the call log " + path_ + " (" + std::strerror(err) + "); give a writable --calls file.";
    return {};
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
    const int fd = open_log(path_);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        struct stat st{};
        std::size_t done = 0;
        if (!json_ && ::fstat(fd, &st) == 0 && st.st_size == 0) err = write_all(fd, csv_header(), done);
        // What reached the file stays there; only the rest waits. A line
        // cut by a full disk is finished by the next write, never repeated.
        done = 0;
        if (err == 0) err = write_all(fd, pending_, done);
        pending_.erase(0, done);
        if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    }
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
