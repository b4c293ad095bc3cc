#include "decode/bit_clock.hpp"

namespace decode {

void BitClock::proc_edge(std::uint16_t r)
{
    // Polarity is read once: a flip during this record's bits applies from the next.
    s = static_cast<std::int8_t>((r >> 15) ^ (sync_.invfla & 0xFF));
    clk += static_cast<double>(r & 0x7FFF);
    xct = exc + dto2;
    while (clk >= xct) {
        sync_.frame_sync(s);
        ++bits;
        clk -= dt;
    }
    exc += (clk - exc) * gain;
}

} // namespace decode
