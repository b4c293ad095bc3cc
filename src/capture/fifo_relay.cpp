/*
 * Copies a FIFO into a pipe on a thread of its own, so that the pipe's reader meets an end of
 * input when the FIFO ends, a stop comes or the wait is given up. start() returns the pipe's read
 * end and launches copy(), which passes each block to write_all(). Both loops poll the stop
 * eventfd beside their data.
 */
#include "capture/fifo_relay.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace capture {

namespace {
// Bounds each poll, so that the give-up question is put again even while no data moves.
constexpr int step_ms = 50;
}

FifoRelay::~FifoRelay()
{
    stop();
    if (thread_.joinable())
        thread_.join();
    if (stop_fd_ >= 0)
        ::close(stop_fd_);
}

int FifoRelay::start(int fifo, const platform::OpenWait& wait)
{
    int fds[2];
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
        // close() can change errno, so the cause is kept for the caller.
        const int err = errno;
        ::close(fifo);
        errno = err;
        return -1;
    }
    // Our end never blocks: the waits are in poll.
    ::fcntl(fifo, F_SETFL, ::fcntl(fifo, F_GETFL) | O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    wait_ = wait;
    thread_ = std::jthread([this, fifo, into = fds[1]] { copy(fifo, into); });
    return fds[0];
}

void FifoRelay::opened()
{
    std::lock_guard lock(opening_mutex_);
    opening_ = false;
}

void FifoRelay::stop()
{
    // Nothing here reads the counter back, so it stays readable and ends whichever loop polls it
    // next.
    const std::uint64_t one = 1;
    if (stop_fd_ >= 0 && ::write(stop_fd_, &one, sizeof one) < 0) {
        // Already rung.
    }
}

bool FifoRelay::ask_give_up()
{
    // Held across the callback: once opened() has returned, give_up is not running and will not be
    // called again.
    std::lock_guard lock(opening_mutex_);
    if (!opening_ || !wait_.give_up || !wait_.give_up())
        return false;
    given_up_.store(true, std::memory_order_release);
    return true;
}

bool FifoRelay::write_all(int into, const char* data, long n)
{
    while (n > 0) {
        pollfd p[2]{{into, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(p, 2, step_ms) < 0 && errno != EINTR)
            return false;
        if (p[1].revents != 0 || ask_give_up())
            return false;
        if (p[0].revents & (POLLERR | POLLHUP))
            return false;   // the reader closed its end
        if (!(p[0].revents & POLLOUT))
            continue;
        // The pipe may take only part: if 4096 of 65536 bytes go, 61440 wait for the next round.
        const ssize_t put = ::write(into, data, static_cast<std::size_t>(n));
        if (put < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (put > 0) {
            data += put;
            n -= put;
        }
    }
    return true;
}

void FifoRelay::copy(int fifo, int into)
{
    std::array<char, 65536> block;
    for (;;) {
        pollfd p[2]{{fifo, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(p, 2, step_ms) < 0 && errno != EINTR) {
            error_.store(errno, std::memory_order_release);
            break;
        }
        if (p[1].revents != 0 || ask_give_up())
            break;
        // Timed out or interrupted; a hang-up sets revents and so reaches read(), which returns
        // what is left, then 0.
        if (p[0].revents == 0)
            continue;
        const ssize_t got = ::read(fifo, block.data(), block.size());
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            error_.store(errno, std::memory_order_release);
            break;
        }
        if (!write_all(into, block.data(), got))
            break;
    }
    ::close(fifo);
    ::close(into);   // the reader's end of input
}

} // namespace capture
