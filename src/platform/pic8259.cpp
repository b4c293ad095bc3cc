/*
 * Port writes set the mask or end a service; accepts() weighs both registers.
 */
#include "platform/pic8259.hpp"

namespace platform {

void Pic8259::write(std::uint16_t port, std::uint8_t value)
{
    if (port == mask_port) {
        mask_ = value;
        return;
    }
    if (value == non_specific_eoi && in_service_ != 0)
        in_service_ &= static_cast<std::uint8_t>(in_service_ - 1);   // clears the highest-priority (lowest) bit
}

bool Pic8259::accepts(int input) const
{
    if (input < 0 || input > 7)
        return false;
    const unsigned bit = 1u << input;
    // For input 4, bit is 0x10 and the in-service mask 0x1F, inputs 0 to 4.
    return !(mask_ & bit) && !(in_service_ & ((bit << 1) - 1));
}

} // namespace platform
