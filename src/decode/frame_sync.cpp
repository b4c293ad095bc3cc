#include "decode/frame_sync.hpp"

namespace decode {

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
