// One control-channel message as the site sends it, and its 40-bit on-air form.
#pragma once

#include <cstdint>

namespace synth {

struct Message {
    int cmd = 0;   // command code, 0..255
    int lcn = 0;   // logical channel number, 0..31
    int stat = 0;  // status, 0..15
    int id = 0;    // 11-bit ID, 0..0x7FF
    friend bool operator==(const Message&, const Message&) = default;
};

// cmd 8, lcn 5, stat 4, id 11 bits, first-sent bit most significant.
std::uint32_t message_data(const Message& m);
// The 12 parity bits over 28 data bits, first-sent parity bit at bit 11.
std::uint16_t message_parity(std::uint32_t data28);
// The whole message, 40 bits: data then parity, first-sent bit at bit 39.
std::uint64_t encode_message(const Message& m);

} // namespace synth
