#include "platform/uart8250.hpp"

namespace platform {

std::uint8_t Uart8250::read(int offset)
{
    switch (offset) {
    case rbr: return dlab() ? dll_ : 0;
    case ier: return dlab() ? dlm_ : ier_;
    case iir: return modem_status_pending() ? 0x00 : 0x01;   // 0x01: nothing pending
    case lcr: return lcr_;
    case mcr: return mcr_;
    case lsr: return 0x60;                                   // transmitter idle, no data
    case msr: {
        const std::uint8_t value = msr_;
        msr_ &= 0xF0;   // reading clears the change flags and the interrupt
        return value;
    }
    case scr: return scr_;
    default: return 0xFF;
    }
}

void Uart8250::write(int offset, std::uint8_t value)
{
    switch (offset) {
    case rbr: if (dlab()) dll_ = value; break;   // a transmitted byte goes nowhere
    case ier: if (dlab()) dlm_ = value; else ier_ = value & 0x0F; break;
    case lcr: lcr_ = value; break;
    case mcr: mcr_ = value & 0x1F; break;
    case scr: scr_ = value; break;
    default: break;                              // IIR, LSR and MSR are read-only
    }
}

void Uart8250::set_modem_lines(std::uint8_t lines)
{
    lines &= 0xF0;
    const std::uint8_t old = msr_ & 0xF0;
    const std::uint8_t changed = old ^ lines;
    std::uint8_t flags = 0;
    if (changed & 0x10) flags |= 0x01;                  // delta CTS
    if (changed & 0x20) flags |= 0x02;                  // delta DSR
    if ((old & 0x40) && !(lines & 0x40)) flags |= 0x04; // trailing edge of RI
    if (changed & 0x80) flags |= 0x08;                  // delta DCD
    msr_ = static_cast<std::uint8_t>(lines | (msr_ & 0x0F) | flags);
}

bool Uart8250::interrupt_line() const
{
    return modem_status_pending() && (mcr_ & mcr_out2);
}

} // namespace platform
