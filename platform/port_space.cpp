#include "platform/port_space.hpp"

namespace platform {

std::uint8_t PortSpace::inportb(std::uint16_t port)
{
    std::lock_guard lock(interrupt_flag_);
    if (port == Timer8253::counter0_port)
        return timer_.read_counter0();
    if (port == Pic8259::command_port || port == Pic8259::mask_port)
        return pic_.read(port);
    if (port >= uart_base_ && port < uart_base_ + 8)
        return uart_.read(port - uart_base_);
    return 0xFF;
}

void PortSpace::outportb(std::uint16_t port, std::uint8_t value)
{
    std::lock_guard lock(interrupt_flag_);
    if (port == Timer8253::counter0_port)
        timer_.write_counter0(value);
    else if (port == Timer8253::control_port)
        timer_.write_control(value);
    else if (port == Pic8259::command_port || port == Pic8259::mask_port)
        pic_.write(port, value);
    else if (port >= uart_base_ && port < uart_base_ + 8)
        uart_.write(port - uart_base_, value);
}

void PortSpace::outport(std::uint16_t port, std::uint16_t value)
{
    std::lock_guard lock(interrupt_flag_);
    outportb(port, static_cast<std::uint8_t>(value & 0xFF));
    outportb(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

bool PortSpace::modem_edge(std::uint64_t time_ticks, std::uint8_t modem_status, const VectorTable& vectors)
{
    std::lock_guard lock(interrupt_flag_);
    timer_.set_time(time_ticks);
    uart_.set_modem_lines(modem_status);
    const int input = pic_input_of(uart_base_);
    if (!uart_.interrupt_line() || !pic_.accepts(input))
        return false;
    InterruptHandler* handler = vectors.handler(Pic8259::vector_base + input);
    if (handler == nullptr)
        return false;
    pic_.begin_service(input);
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
    const int input = pic_input_of(uart_base_);
    return input < 0 ? -1 : Pic8259::vector_base + input;
}

} // namespace platform
