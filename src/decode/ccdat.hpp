// One decoded control-channel message, and the seam through which
// everything the decoder tells leaves it.
#pragma once

#include <cstdint>

namespace decode {

struct ccdat {
    std::int16_t cmd = 0;   // command code, 0..255
    std::int16_t lcn = 0;   // logical channel number, 0..31
    std::int16_t stat = 0;  // status, 0..15
    std::int16_t id = 0;    // 11-bit ID, 0..0x7FF
    std::int16_t bad = 0;   // 1 when any parity bit disagreed
    friend bool operator==(const ccdat&, const ccdat&) = default;
};

// Implemented outside decoding, which draws and writes nothing itself.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Every message whose parity agreed in all 12 positions.
    virtual void show(ccdat info) = 0;
    // The polarity flag has just flipped: invert is true when it is now 0.
    virtual void polarity(bool invert) = 0;
};

} // namespace decode
