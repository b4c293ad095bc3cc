#include "capture/edge_source.hpp"

#include "platform/open_waiting.hpp"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace capture {

EdgeSource::~EdgeSource()
{
    stop();
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

bool EdgeSource::start()
{
    if (thread_.joinable())
        return true;
    {
        std::lock_guard lock(text_mutex_);
        error_.clear();
    }
    finished_.store(false, std::memory_order_release);
    pulled_ = false;
    if (!prepare())
        return false;
    if (pulled_)
        return true;
    if (wake_fd_ < 0)
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::uint64_t drained = 0;
    if (wake_fd_ >= 0 && ::read(wake_fd_, &drained, sizeof drained) < 0) {
        // Nothing pending: the usual case.
    }
    exited_.store(false, std::memory_order_release);
    thread_ = std::jthread([this](std::stop_token stop) {
        run(stop);
        exited_.store(true, std::memory_order_release);
    });
    return true;
}

void EdgeSource::stop()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0) {
        // The counter is already set: the poll wakes anyway.
    }
    // A single wake-up can land just before the thread blocks; repeat until it is out.
    while (!exited_.load(std::memory_order_acquire)) {
        wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
}

std::size_t EdgeSource::pull(std::uint16_t*, std::size_t)
{
    return 0;
}

std::string EdgeSource::error() const
{
    std::lock_guard lock(text_mutex_);
    return error_;
}

std::vector<std::string> EdgeSource::take_warnings()
{
    std::lock_guard lock(text_mutex_);
    return std::exchange(warnings_, {});
}

void EdgeSource::finish(std::string reason)
{
    if (!reason.empty())
        fail(std::move(reason));
    finished_.store(true, std::memory_order_release);
}

void EdgeSource::fail(std::string sentence)
{
    std::lock_guard lock(text_mutex_);
    error_ = std::move(sentence);
}

void EdgeSource::warn(std::string sentence)
{
    std::lock_guard lock(text_mutex_);
    warnings_.push_back(std::move(sentence));
}

void EdgeSource::sleep_until(std::chrono::steady_clock::time_point due, const std::stop_token& stop)
{
    // A paced file wakes this thread a hundred times a second, not once a
    // record: what falls due within 10 ms goes now. The reader takes records
    // in batches that size anyway, and nothing in the stream moves.
    if (due - std::chrono::steady_clock::now() <= std::chrono::milliseconds(10))
        return;
    std::unique_lock lock(sleep_mutex_);
    sleep_.wait_until(lock, stop, due, [] { return false; });
}

void EdgeSource::say_if_no_writer(int fd, const std::stop_token& stop, const std::string& path)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    pollfd p[2]{{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(p, wake_fd_ >= 0 ? 2 : 1, 0) > 0 && p[0].revents != 0)
        return;
    awaiting_writer_.store(true, std::memory_order_relaxed);   // until read_input sees the first input
    if (::poll(p, wake_fd_ >= 0 ? 2 : 1, 1000) == 0 && !stop.stop_requested())
        warn(platform::fifo_wait_sentence(path, true) + wait_hint_);
}

long EdgeSource::read_input(int fd, unsigned char* into, std::size_t n, const std::stop_token& stop, const std::string& what,
                            const std::string& suffix)
{
    for (;;) {
        if (stop.stop_requested())
            return -1;
        pollfd p[2]{{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = ::poll(p, wake_fd_ >= 0 ? 2 : 1, wake_fd_ >= 0 ? -1 : 50);
        if (ready < 0 && errno != EINTR) {
            fail_read(what, suffix);
            return -1;
        }
        if (ready <= 0 || p[0].revents == 0)
            continue;
        awaiting_writer_.store(false, std::memory_order_relaxed);
        // Readable, hung up or in error: read() says which.
        const ssize_t got = ::read(fd, into, n);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno == EINTR || errno == EAGAIN)
            continue;
        fail_read(what, suffix);
        return -1;
    }
}

void EdgeSource::fail_read(const std::string& what, const std::string& suffix)
{
    finish("Cannot read " + what + suffix + ": " + std::generic_category().message(errno) + ".");
}

} // namespace capture
