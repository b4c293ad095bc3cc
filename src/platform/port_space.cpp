/*
 * Splits 16-bit writes into two port writes and delivers a modem line change as an interrupt:
 * timer and UART are updated first, then the controller decides whether the handler runs.
 */
#include "platform/port_space.hpp"

namespace platform {

void PortSpace::outport(std::uint16_t port, std::uint16_t value)
{
    // Held across both bytes, so no handler runs between them; the inner locks pass through.
    const InterruptsOff off(*this);
    outportb(port, static_cast<std::uint8_t>(value & 0xFF));
    outportb(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

bool PortSpace::modem_edge(std::uint64_t time_ticks, std::uint8_t modem_status, const VectorTable& vectors)
{
    const InterruptsOff off(*this);
    timer_.set_time(time_ticks);
    uart_.set_modem_lines(modem_status);
    if (!uart_.interrupt_line() || !pic_.accepts(pic_input_))
        return false;
    InterruptHandler* handler = vectors.handler(Pic8259::vector_base + pic_input_);
    if (handler == nullptr)
        return false;
    // Before the handler, so that its end-of-interrupt command finds the bit to clear.
    pic_.begin_service(pic_input_);
    handler->interrupt();
    return true;
}

int PortSpace::pic_input_of(std::uint16_t uart_base)
{
    switch (uart_base) {
    case 0x3F8: case 0x3E8: return 4;
    case 0x2F8: case 0x2E8: return 3;
    default: return -1;
    }
}

int PortSpace::uart_vector() const
{
    return pic_input_ < 0 ? -1 : Pic8259::vector_base + pic_input_;
}

} // namespace platform
