// Replayed edge records: a file of little-endian 16-bit records, or standard
// input for "-", fed to the ring as they stand. The thread waits for room in
// the ring, so nothing is lost however fast the file is read. A regular file
// at full speed has no pace to keep and never stalls: the reader pulls its
// records itself, a large block at a time, with no thread and no ring.
#pragma once

#include "capture/edge_source.hpp"
#include "capture/ring_buffer.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace capture {

class ReplayInput : public EdgeSource {
public:
    // `speed`: 1 = real time from the record durations, 2 = twice as fast,
    // 0 (or less) = as fast as the ring takes them.
    ReplayInput(RingBuffer& ring, std::string path, double speed);
    ~ReplayInput() override;

    std::string describe() const override;

private:
    bool prepare() override;
    void run(std::stop_token stop) override;
    std::size_t pull(std::uint16_t* out, std::size_t max) override;
    void wake() override { ring_.wake_writer(); }
    std::string name() const;   // the file as messages call it

    RingBuffer& ring_;
    const std::string path_;
    const double speed_;
    int fd_ = -1;
    int carry_ = -1;   // pulled: low byte of a record split across two reads
    std::array<unsigned char, 8192> block_{};
};

using ReplaySource = JoinedSource<ReplayInput>;

} // namespace capture
