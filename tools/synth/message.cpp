#include "tools/synth/message.hpp"

namespace synth {

std::uint32_t message_data(const Message& m)
{
    return (static_cast<std::uint32_t>(m.cmd & 0xFF) << 20) | (static_cast<std::uint32_t>(m.lcn & 0x1F) << 15)
        | (static_cast<std::uint32_t>(m.stat & 0x0F) << 11) | static_cast<std::uint32_t>(m.id & 0x7FF);
}

std::uint16_t message_parity(std::uint32_t data28)
{
    // The same column generator the receiver runs, so the two cannot drift apart.
    std::uint16_t sre = 0x7D7;
    std::uint16_t ecc = 0;
    for (int k = 27; k >= 0; --k) {
        if ((data28 >> k) & 1)
            ecc ^= sre;
        sre = (sre & 1) ? static_cast<std::uint16_t>((sre >> 1) ^ 0xA9C) : static_cast<std::uint16_t>(sre >> 1);
    }
    return ecc;
}

std::uint64_t encode_message(const Message& m)
{
    const std::uint32_t data = message_data(m);
    return (static_cast<std::uint64_t>(data) << 12) | message_parity(data);
}

} // namespace synth
