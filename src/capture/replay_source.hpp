// Replayed edge records: a file of little-endian 16-bit records, or standard
// input for "-", fed to the ring as they stand. The thread waits for room in
// the ring, so nothing is lost however fast the file is read.
#pragma once

#include "capture/edge_source.hpp"
#include "capture/ring_buffer.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace capture {

class ReplaySource final : public EdgeSource {
public:
    // `speed`: 1 = real time from the record durations, 2 = twice as fast,
    // 0 (or less) = as fast as the ring takes them.
    ReplaySource(RingBuffer& ring, std::string path, double speed);
    ~ReplaySource() override;

    std::string describe() const override;

private:
    bool prepare() override;
    void run(const std::atomic<bool>& stop) override;
    // Waits up to 50 ms for input so that a stop is noticed on a quiet pipe.
    // Bytes read, 0 at the end, -1 on a stop or an error (error set).
    long read_block(const std::atomic<bool>& stop);
    // Sleeps until the stream time of the records written so far, at speed.
    void pace(std::chrono::steady_clock::time_point start, std::uint64_t stream_ticks,
              const std::atomic<bool>& stop) const;
    std::string name() const;   // the file as messages call it

    RingBuffer& ring_;
    const std::string path_;
    const double speed_;
    int fd_ = -1;
    std::array<unsigned char, 8192> block_{};
};

} // namespace capture
