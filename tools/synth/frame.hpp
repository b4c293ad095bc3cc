// One 288-bit control-channel frame: the sync, then two messages sent three
// times each, the middle copy inverted.
#pragma once

#include "tools/synth/message.hpp"

#include <array>
#include <cstdint>

namespace synth {

constexpr int frame_bits = 288;
// What sites put on the air; the receiver's pattern differs in one bit.
constexpr std::uint64_t sync_on_air = 0x555557125555;

struct Frame {
    std::uint64_t index = 0;              // frames since the start of the stream
    double start_s = 0.0;                 // true time of the frame's first bit, seconds
    std::array<Message, 2> messages{};    // as scheduled
    std::array<std::uint8_t, frame_bits> bits{};  // 0 or 1 each, as put on the line (bit errors included)
};

// Fills bits with the sync and the two messages, error free.
void encode_frame(Frame& frame);

} // namespace synth
