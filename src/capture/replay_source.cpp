#include "capture/replay_source.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <algorithm>
#include <thread>
#include <unistd.h>
#include <utility>

namespace capture {

namespace {
constexpr double ticks_per_second = 1193182.0;
std::string reason(int err) { return std::generic_category().message(err); }
} // namespace

ReplaySource::ReplaySource(RingBuffer& ring, std::string path, double speed)
    : ring_(ring), path_(std::move(path)), speed_(speed)
{
}

ReplaySource::~ReplaySource()
{
    stop();
    if (fd_ > STDIN_FILENO)
        ::close(fd_);
}

std::string ReplaySource::name() const
{
    return path_ == "-" ? "standard input" : path_;
}

std::string ReplaySource::describe() const
{
    return "replay " + name();
}

bool ReplaySource::prepare()
{
    if (fd_ > STDIN_FILENO)
        ::close(fd_);
    fd_ = path_ == "-" ? STDIN_FILENO : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        fail("Cannot read " + name() + ": " + reason(errno) + ".");
        return false;
    }
    return true;
}

long ReplaySource::read_block(const std::atomic<bool>& stop)
{
    for (;;) {
        if (stop.load(std::memory_order_acquire))
            return -1;
        pollfd p {fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        const ssize_t n = ::read(fd_, block_.data(), block_.size());
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR || errno == EAGAIN)
            continue;
        fail("Cannot read " + name() + ": " + reason(errno) + ".");
        return -1;
    }
}

void ReplaySource::pace(std::chrono::steady_clock::time_point start, std::uint64_t stream_ticks,
                        const std::atomic<bool>& stop) const
{
    using clock = std::chrono::steady_clock;
    const auto due = start + std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(static_cast<double>(stream_ticks) / ticks_per_second / speed_));
    // Sleep in short steps so that a stop is not held up by a long silence.
    while (!stop.load(std::memory_order_relaxed)) {
        const auto ahead = due - clock::now();
        if (ahead <= std::chrono::milliseconds(1))
            return;
        std::this_thread::sleep_for(std::min<clock::duration>(ahead, std::chrono::milliseconds(50)));
    }
}

void ReplaySource::run(const std::atomic<bool>& stop)
{
    std::uint64_t stream_ticks = 0;
    int carry = -1;   // low byte of a record split across two blocks
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const long n = read_block(stop);
        if (n < 0) {
            if (stop.load(std::memory_order_acquire))
                return;   // stopped, not at the end
            break;        // a read error, already reported
        }
        if (n == 0) {
            if (carry >= 0)
                warn(name() + " ends in half an edge record; its last byte was ignored.");
            break;
        }
        for (long k = 0; k < n; ++k) {
            if (carry < 0) {
                carry = block_[k];
                continue;
            }
            const auto record = static_cast<std::uint16_t>(block_[k] << 8 | carry);
            carry = -1;
            if (speed_ > 0) {
                stream_ticks += record_duration(record);
                pace(start, stream_ticks, stop);
            }
            if (!ring_.write_wait(record, stop))
                return;
            count_edge();
        }
    }
    set_finished();
}

} // namespace capture
