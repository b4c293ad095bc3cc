#include "capture/replay_source.hpp"

#include <bit>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <algorithm>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace capture {

namespace {
constexpr double ticks_per_second = 1193182.0;
std::string reason(int err) { return std::generic_category().message(err); }
} // namespace

ReplayInput::ReplayInput(RingBuffer& ring, std::string path, double speed)
    : ring_(ring), path_(std::move(path)), speed_(speed)
{
}

ReplayInput::~ReplayInput()
{
    if (fd_ > STDIN_FILENO)
        ::close(fd_);
}

std::string ReplayInput::name() const
{
    return path_ == "-" ? "standard input" : path_;
}

std::string ReplayInput::describe() const
{
    return "replay " + name();
}

bool ReplayInput::prepare()
{
    if (fd_ > STDIN_FILENO)
        ::close(fd_);
    // Non-blocking, so that a FIFO with no writer yet does not hold up the
    // open; the thread waits for its writer in poll, where a stop ends it.
    fd_ = path_ == "-" ? STDIN_FILENO : ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        fail("Cannot read " + name() + ": " + reason(errno) + ".");
        return false;
    }
    carry_ = -1;
    struct stat st{};
    if (speed_ <= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
        read_by_reader();
    return true;
}

std::size_t ReplayInput::pull(std::uint16_t* out, std::size_t max)
{
    if (finished() || max == 0)
        return 0;
    // Straight into the caller's records: the file's byte order is the
    // host's on every machine this runs on, else swapped below.
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    std::size_t have = 0;
    if (carry_ >= 0) {
        bytes[have++] = static_cast<unsigned char>(carry_);
        carry_ = -1;
    }
    while (have < 2) {
        const ssize_t got = ::read(fd_, bytes + have, max * 2 - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            fail_read(name());
            return 0;
        }
        if (got == 0) {
            if (have > 0)
                warn(name() + " ends in half an edge record; its last byte was ignored.");
            finish();
            return 0;
        }
        have += static_cast<std::size_t>(got);
    }
    if (have % 2 != 0)
        carry_ = bytes[--have];
    const std::size_t n = have / 2;
    if constexpr (std::endian::native == std::endian::big)
        for (std::size_t k = 0; k < n; ++k)
            out[k] = static_cast<std::uint16_t>(bytes[2 * k + 1] << 8 | bytes[2 * k]);
    count_edge(n);
    return n;
}

void ReplayInput::run(std::stop_token stop)
{
    std::uint64_t stream_ticks = 0;
    int carry = -1;   // low byte of a record split across two blocks
    say_if_no_writer(fd_, stop, name());
    // Paced from the first block: a pipe whose writer starts late must not
    // rush through what it sends first.
    std::optional<std::chrono::steady_clock::time_point> start;
    for (;;) {
        const long n = read_input(fd_, block_.data(), block_.size(), stop, name());
        if (n < 0)
            return;   // stopped, or a read error that finished the source
        if (n == 0) {
            if (carry >= 0)
                warn(name() + " ends in half an edge record; its last byte was ignored.");
            break;
        }
        if (!start) start = std::chrono::steady_clock::now();
        // As fast as it goes, a block's records go to the reader together.
        ring_.hold(speed_ <= 0);
        for (long k = 0; k < n; ++k) {
            if (carry < 0) {
                carry = block_[k];
                continue;
            }
            const auto record = static_cast<std::uint16_t>(block_[k] << 8 | carry);
            carry = -1;
            if (speed_ > 0) {
                stream_ticks += record_duration(record);
                sleep_until(*start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(static_cast<double>(stream_ticks) /
                                                                      ticks_per_second / speed_)),
                            stop);
            }
            if (!ring_.write_wait(record, stop)) {
                ring_.hold(false);
                return;
            }
            count_edge();
        }
        ring_.hold(false);
    }
    finish();
    ring_.wake_reader();
}

} // namespace capture
