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
    void wake() override { ring_.wake_writer(); }
    std::string name() const;   // the file as messages call it

    RingBuffer& ring_;
    const std::string path_;
    const double speed_;
    int fd_ = -1;
    std::array<unsigned char, 8192> block_{};
};

using ReplaySource = JoinedSource<ReplayInput>;

} // namespace capture
