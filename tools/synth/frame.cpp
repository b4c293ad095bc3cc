#include "tools/synth/frame.hpp"

namespace synth {

namespace {

// Writes the top `count` bits of `value` (bit count-1 first) from bits[at].
int put(std::array<std::uint8_t, frame_bits>& bits, int at, std::uint64_t value, int count)
{
    for (int k = count - 1; k >= 0; --k)
        bits[at++] = static_cast<std::uint8_t>((value >> k) & 1);
    return at;
}

} // namespace

void encode_frame(Frame& frame)
{
    constexpr std::uint64_t mask40 = (std::uint64_t{1} << 40) - 1;
    int at = put(frame.bits, 0, sync_on_air, 48);
    for (const Message& m : frame.messages) {
        const std::uint64_t word = encode_message(m);
        at = put(frame.bits, at, word, 40);
        at = put(frame.bits, at, ~word & mask40, 40);
        at = put(frame.bits, at, word, 40);
    }
}

} // namespace synth
