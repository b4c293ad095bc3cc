// Bit clock recovery: cuts the time between edges into whole bit periods
// against a threshold that follows the average edge phase.
#pragma once

#include "decode/frame_sync.hpp"

#include <cstdint>

namespace decode {

class BitClock {
public:
    explicit BitClock(FrameSync& sync) : sync_(sync) {}
    BitClock(const BitClock&) = delete;
    BitClock& operator=(const BitClock&) = delete;

    // One edge record; emits its bits, in order, to the frame synchroniser.
    // Inline (below), with the synchroniser's step: the reader's loop runs it per record.
    void proc_edge(std::uint16_t r);

    // Not 1193182 / 9600: this is the period the decoder was tuned with.
    static constexpr double dt = 124.27127325364066;  // bit period, ticks
    static constexpr double dto2 = dt * 0.5;          // half a bit period, ticks
    static constexpr double gain = 0.06;              // phase loop gain

    double clk = 0.0;  // ticks received and not yet spent on bits
    double exc = 0.0;  // smoothed clk: the edge phase against the bit grid, ticks
    double xct = 0.0;  // decision threshold of the record in hand, ticks
    std::int8_t s = 0; // bit value of the record in hand

    std::uint64_t bits = 0;  // bits emitted

private:
    FrameSync& sync_;
};

inline void BitClock::proc_edge(std::uint16_t r)
{
    // Polarity is read once: a flip during this record's bits applies from the next.
    s = static_cast<std::int8_t>((r >> 15) ^ (sync_.invfla & 0xFF));
    double c = clk + static_cast<double>(r & 0x7FFF);
    xct = exc + dto2;
    int n = 0;
    while (c >= xct) {
        ++n;
        c -= dt;
    }
    clk = c;
    sync_.frame_run(s, n);
    bits += static_cast<std::uint64_t>(n);
    exc += (clk - exc) * gain;
}

} // namespace decode
