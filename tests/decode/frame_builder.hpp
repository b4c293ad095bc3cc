// Builds messages, frames, bit streams and edge records for the decoder tests.
#pragma once

#include "decode/bit_clock.hpp"
#include "decode/ccdat.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace frames {

using Bits = std::vector<std::int8_t>;

constexpr std::uint64_t pattern_sync = 0x155557125555;  // what the decoder correlates against
constexpr std::uint64_t site_sync = 0x555557125555;     // what sites send

// 40-bit message, first bit at the top. The parity is worked out as the
// remainder of data * x^12 over x^12+x^10+x^8+x^5+x^4+x^3+1, independently
// of the decoder's generator.
inline std::uint64_t message(int cmd, int lcn, int stat, int id)
{
    const std::uint64_t data = (std::uint64_t(cmd & 0xFF) << 20) | (std::uint64_t(lcn & 0x1F) << 15)
                             | (std::uint64_t(stat & 0xF) << 11) | std::uint64_t(id & 0x7FF);
    std::uint64_t rem = data << 12;
    for (int bit = 39; bit >= 12; --bit)
        if (rem >> bit & 1)
            rem ^= std::uint64_t(0x1539) << (bit - 12);
    return (data << 12) | rem;
}

inline decode::ccdat record(int cmd, int lcn, int stat, int id)
{
    return decode::ccdat{std::int16_t(cmd), std::int16_t(lcn), std::int16_t(stat), std::int16_t(id), 0};
}

inline void append(Bits& out, std::uint64_t word, int n)
{
    for (int k = n - 1; k >= 0; --k)
        out.push_back(std::int8_t(word >> k & 1));
}

inline Bits bits(std::uint64_t word, int n)
{
    Bits out;
    append(out, word, n);
    return out;
}

// Sync, then each message as copy, inverted copy, copy.
inline Bits frame(std::uint64_t m1, std::uint64_t m2, std::uint64_t sync = site_sync)
{
    constexpr std::uint64_t mask40 = (std::uint64_t(1) << 40) - 1;
    Bits out;
    append(out, sync, 48);
    for (std::uint64_t m : {m1, m2}) {
        append(out, m, 40);
        append(out, ~m & mask40, 40);
        append(out, m, 40);
    }
    return out;
}

inline Bits invert(Bits b)
{
    for (auto& x : b)
        x ^= 1;
    return b;
}

inline Bits cat(std::initializer_list<Bits> parts)
{
    Bits out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Edge records of a bit stream at the decoder's own bit period: one record
// per run, its level bit the line level after the edge. On a normal line the
// level equals the bit; `inverted_line` swaps them.
inline std::vector<std::uint16_t> records(const Bits& b, bool inverted_line = false)
{
    std::vector<std::uint16_t> out;
    long prev_edge = 0;
    std::size_t k = 0;
    while (k < b.size()) {
        std::size_t end = k;
        while (end < b.size() && b[end] == b[k])
            ++end;
        const long edge = std::lround(double(end) * decode::BitClock::dt);
        const bool run_level = (b[k] != 0) != inverted_line;
        // Bit 15: the level after the edge; a level-0 record keeps 14 bits of ticks.
        const auto ticks = std::uint16_t(edge - prev_edge);
        out.push_back(run_level ? std::uint16_t(ticks & 0x3FFF) : std::uint16_t(ticks | 0x8000));
        prev_edge = edge;
        k = end;
    }
    return out;
}

struct Collect : decode::MessageSink {
    std::vector<decode::ccdat> got;
    std::vector<bool> flips;   // invert, at each flip of the polarity flag
    void show(decode::ccdat info) override { got.push_back(info); }
    void polarity(bool invert) override { flips.push_back(invert); }
};

} // namespace frames
