/*
 * Opens a path and, for a FIFO, replaces the blocking open by steps of about 50 ms, between which
 * the caller's say and give_up are called. The descriptor is non-blocking only during the wait;
 * make_blocking() undoes that before it is returned.
 */
#include "platform/open_waiting.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr int step_ms = 50;
constexpr int say_after_steps = 1000 / step_ms;

bool make_blocking(int fd)
{
    const int fl = ::fcntl(fd, F_GETFL);
    return fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
}

int give_up(int fd)
{
    // Closing comes first, since close() may itself change errno.
    if (fd >= 0) ::close(fd);
    errno = EINTR;
    return -1;
}

} // namespace

std::string fifo_wait_sentence(const std::string& path, bool reading)
{
    return std::string("Waiting for a ") + (reading ? "writer" : "reader") + " on the FIFO " + path + ".";
}

int open_waiting(const std::string& path, int flags, const OpenWait& wait)
{
    struct stat st{};
    // A missing path also goes to plain open(), which creates it if the flags ask for that or sets
    // errno.
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return ::open(path.c_str(), flags, 0644);

    const bool reading = (flags & O_ACCMODE) == O_RDONLY;
    int fd = -1;
    for (int step = 0;; ++step) {
        if (step == say_after_steps && wait.say)
            wait.say(fifo_wait_sentence(path, reading));
        if (wait.give_up && wait.give_up()) return give_up(fd);
        if (fd < 0) {
            // Non-blocking: a read end opens at once, a write end fails with
            // ENXIO until a reader is there.
            fd = ::open(path.c_str(), flags | O_NONBLOCK, 0644);
            if (fd < 0 && errno != ENXIO) return -1;
        }
        if (fd >= 0 && !reading) break;
        // A read end opens without a writer, so only data or a hang-up ends the wait; the poll
        // timeout serves as the step.
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, step_ms) > 0) break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
        }
    }
    if (!make_blocking(fd)) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace platform
