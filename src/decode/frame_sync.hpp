// Finds the 48-bit frame sync in the bit stream, buffers the bits after each
// accepted sync for the message decoder, and flips the polarity flag when
// the syncs keep arriving inverted.
#pragma once

#include "decode/message_decoder.hpp"

#include <array>
#include <cstdint>

namespace decode {

class FrameSync {
public:
    FrameSync(MessageDecoder& decoder, MessageSink& sink) : decoder_(decoder), sink_(sink) {}
    FrameSync(const FrameSync&) = delete;
    FrameSync& operator=(const FrameSync&) = delete;

    // One received bit, 0 or 1, in order of reception.
    void frame_sync(std::int8_t gin);

    // The pattern as the decoder has always had it; sites send 0x5555 as the
    // first word, one bit off, which the 3-bit tolerance absorbs.
    static constexpr std::array<std::uint16_t, 3> fsy{0x1555, 0x5712, 0x5555};

    std::uint16_t sr0 = 0, sr1 = 0, sr2 = 0;  // last 48 bits, oldest at bit 15 of sr0
    std::int16_t nh = 0;      // positions in which the window differs from fsy
    std::int16_t hof = 300;   // bits since the last accepted sync, stops at 1000
    std::int16_t ninv = 0;    // inverse matches since the last accepted sync or flip
    std::array<std::int8_t, 1000> ob{};  // bits since the last accepted sync, 600 at most
    std::int16_t obp = 0;     // next entry of ob to write
    std::int16_t invfla = 1;  // polarity flag read by the bit clock

    std::uint64_t syncs = 0;  // syncs accepted

private:
    MessageDecoder& decoder_;
    MessageSink& sink_;  // hears each flip of invfla
};

} // namespace decode
