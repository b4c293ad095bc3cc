// From a buffered frame to checked messages: three-copy vote, 12-bit parity,
// field extraction.
#pragma once

#include "decode/ccdat.hpp"

#include <array>
#include <cstdint>

namespace decode {

class MessageDecoder {
public:
    explicit MessageDecoder(MessageSink& sink) : sink_(sink) {}
    MessageDecoder(const MessageDecoder&) = delete;
    MessageDecoder& operator=(const MessageDecoder&) = delete;

    // Decodes entries 0..239 of the frame buffer: ends the message still in
    // progress (message 2 of the previous frame), then feeds this frame's
    // message 1 whole and message 2 without its end.
    void proc_frame(const std::array<std::int8_t, 1000>& ob);
    // c = 0 or 1: the next voted bit; c < 0: end of message, passed on (or
    // counted bad) only when the message had all its 40 bits.
    void proc_cmd(std::int16_t c);

    static constexpr std::array<std::int16_t, 8> tal{0, 1, 0, 0, 1, 1, 0, 1};  // vote by 4*first + 2*second + third
    static constexpr std::int16_t ud = 0xA9C;  // feedback word of the parity generator

    std::int16_t cc = 0;       // bits of the current message so far
    std::int16_t sre = 0x7D7;  // parity column generator, 12 bits
    std::int16_t ecc = 0;      // expected parity, 12 bits
    std::int16_t tb = 0;       // expected value of the parity bit in hand
    std::int16_t nbb = 0;      // parity bits of this message that disagree
    std::array<std::int8_t, 50> oub{};  // data bits of this message, entries 0..27
    std::int16_t orf = 0;      // field accumulator
    ccdat info;                // filled at every end of message

    std::uint64_t good_messages = 0;  // passed to the sink
    std::uint64_t bad_messages = 0;   // dropped for parity

private:
    // The next `count` voted bits, bit(i) the i-th, with the state in
    // registers: stores into oub would otherwise make the compiler reload it after each.
    template <class Bit> void take_bits(int count, Bit bit);
    std::int16_t field(int first, int width);  // oub[first..], first bit most significant

    MessageSink& sink_;
};

} // namespace decode
