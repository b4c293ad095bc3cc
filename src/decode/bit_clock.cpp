#include "decode/bit_clock.hpp"

namespace decode {

void BitClock::proc_edge(std::uint16_t r)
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
