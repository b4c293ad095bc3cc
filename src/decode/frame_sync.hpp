// Finds the 48-bit frame sync in the bit stream, buffers the bits after each
// accepted sync for the message decoder, and flips the polarity flag when
// the syncs keep arriving inverted.
#pragma once

#include "decode/message_decoder.hpp"

#include <array>
#include <bit>
#include <cstdint>

namespace decode {

class FrameSync {
public:
    FrameSync(MessageDecoder& decoder, MessageSink& sink) : decoder_(decoder), sink_(sink) {}
    FrameSync(const FrameSync&) = delete;
    FrameSync& operator=(const FrameSync&) = delete;

    // One received bit, 0 or 1, in order of reception.
    void frame_sync(std::int8_t gin) { frame_run(gin, 1); }
    // `n` received bits of the same value: the bit clock's bits of one edge.
    // Inline (below): it runs on every edge, and a call would store and
    // reload its registers each time.
    void frame_run(std::int8_t gin, int n);

    // The pattern as the decoder has always had it; sites send 0x5555 as the
    // first word, one bit off, which the 3-bit tolerance absorbs.
    static constexpr std::array<std::uint16_t, 3> fsy{0x1555, 0x5712, 0x5555};

    std::uint16_t sr0 = 0, sr1 = 0, sr2 = 0;  // last 48 bits, oldest at bit 15 of sr0
    std::int16_t nh = 0;      // positions in which the window differs from fsy, when last counted
    std::int16_t hof = 300;   // bits since the last accepted sync, stops at 1000
    std::int16_t ninv = 0;    // inverse matches since the last accepted sync or flip
    std::array<std::int8_t, 1000> ob{};  // bits since the last accepted sync, 600 at most
    std::int16_t obp = 0;     // next entry of ob to write
    std::int16_t invfla = 1;  // polarity flag read by the bit clock

    std::uint64_t syncs = 0;  // syncs accepted
    std::uint64_t runs = 0;          // edges' runs of bits taken
    std::uint64_t single_runs = 0;   // of them, one bit long: a site at half the bit rate sends none

private:
    // Whether a word that differs from its part of the pattern in the bits
    // of x could belong to a window under 4 positions off (the word itself
    // under 4 off) or 45 or more off (the word 13 or more off, as the other
    // two differ in 32 at most). A map of 8 KiB, in the first-level cache.
    static constexpr std::array<std::uint64_t, 1024> may_match = [] {
        std::array<std::uint64_t, 1024> map{};
        for (std::uint32_t x = 0; x < 0x10000; ++x)
            if (const int off = std::popcount(x); off < 4 || off >= 13)
                map[x >> 6] |= std::uint64_t{1} << (x & 63);
        return map;
    }();
    static bool word_may_match(std::uint64_t word, std::uint16_t pattern)
    {
        const auto x = static_cast<std::uint32_t>((word ^ pattern) & 0xFFFF);
        return (may_match[x >> 6] >> (x & 63)) & 1;
    }

    // The whole window against the pattern, acceptance and polarity.
    void match_window();

    MessageDecoder& decoder_;
    MessageSink& sink_;  // hears each flip of invfla
};

inline void FrameSync::frame_run(std::int8_t gin, int n)
{
    // This runs on every bit: the state stays in registers, as ob's stores
    // of bytes would otherwise make the compiler reload it after each.
    std::uint64_t sr = (std::uint64_t{sr0} << 32) | (std::uint64_t{sr1} << 16) | sr2;
    int p = obp;
    int h = hof;
    const auto bit = static_cast<std::uint64_t>(gin);
    ++runs;
    single_runs += n == 1;
    const auto store = [&] {
        sr0 = static_cast<std::uint16_t>(sr >> 32);
        sr1 = static_cast<std::uint16_t>(sr >> 16);
        sr2 = static_cast<std::uint16_t>(sr);
        obp = static_cast<std::int16_t>(p);
        hof = static_cast<std::int16_t>(h);
    };
    for (int k = 0; k < n; ++k) {
        sr = ((sr << 1) ^ bit) & 0xFFFF'FFFF'FFFFULL;
        if (p < 600)
            ob[static_cast<std::size_t>(p++)] = gin;
        if (word_may_match(sr, fsy[2]) && word_may_match(sr >> 16, fsy[1])) {
            store();
            match_window();
            p = obp;
            h = hof;
        }
        if (h < 1000)
            ++h;
    }
    store();
}

} // namespace decode
