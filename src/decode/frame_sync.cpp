#include "decode/frame_sync.hpp"

namespace decode {

void FrameSync::frame_run(std::int8_t gin, int n)
{
    // This runs on every bit: the state stays in registers, as ob's stores
    // of bytes would otherwise make the compiler reload it after each.
    std::uint64_t sr = (std::uint64_t{sr0} << 32) | (std::uint64_t{sr1} << 16) | sr2;
    int p = obp;
    int h = hof;
    const auto bit = static_cast<std::uint64_t>(gin);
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

void FrameSync::match_window()
{
    std::uint64_t x = (std::uint64_t{static_cast<std::uint16_t>(fsy[0] ^ sr0)} << 32)
                      | (std::uint64_t{static_cast<std::uint16_t>(fsy[1] ^ sr1)} << 16)
                      | static_cast<std::uint16_t>(fsy[2] ^ sr2);
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    nh = static_cast<std::int16_t>((x * 0x0101010101010101ULL) >> 56);

    if (nh < 4 && hof > 287) {
        // Before the first sync the buffer holds no frame, only what the
        // line carried until then.
        if (syncs > 0)
            decoder_.proc_frame(ob);
        ++syncs;
        obp = 0;
        hof = 0;
        ninv = 0;
    }

    // An inverted site sync lands 47 positions off the pattern, never 48:
    // allow the same 3 bits of slack as acceptance does.
    if (nh >= 45) {
        ++ninv;
        if (ninv > 12) {
            invfla ^= 1;
            sink_.polarity(invfla == 0);
            ninv = 0;
        }
    }
}

} // namespace decode
