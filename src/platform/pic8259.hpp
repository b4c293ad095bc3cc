// The master 8259 interrupt controller of the PC as far as one serial
// interrupt needs it: the mask register, the in-service register and the
// non-specific end of interrupt. Initialisation words are not modelled.
#pragma once

#include <cstdint>

namespace platform {

class Pic8259 {
public:
    static constexpr std::uint16_t command_port = 0x20;
    static constexpr std::uint16_t mask_port = 0x21;
    static constexpr std::uint8_t non_specific_eoi = 0x20;
    static constexpr int vector_base = 0x08;   // input n raises vector 0x08 + n

    // 0xB8: the timer, keyboard, cascade and floppy lines open, as a PC boots.
    explicit Pic8259(std::uint8_t mask = 0xB8) : mask_(mask) {}

    std::uint8_t read(std::uint16_t port) const { return port == mask_port ? mask_ : in_service_; }
    void write(std::uint16_t port, std::uint8_t value);

    // An interrupt on `input` (0..7) is served when its line is unmasked and no
    // line of the same or higher priority is still in service.
    bool accepts(int input) const;
    void begin_service(int input) { in_service_ |= static_cast<std::uint8_t>(1u << input); }

    std::uint8_t mask() const { return mask_; }
    std::uint8_t in_service() const { return in_service_; }

private:
    std::uint8_t mask_;
    std::uint8_t in_service_ = 0;
};

} // namespace platform
