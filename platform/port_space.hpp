// The PC's I/O port space with the three chips edge capture talks to: timer
// counter 0 (0x40, 0x43), the interrupt controller (0x20, 0x21) and one
// 8250 UART at the slicer port's base address (base + 0..7). Other ports
// read 0xFF and ignore writes, like an empty bus.
//
// The lock stands for the processor's interrupt flag: every port access and
// every interrupt taken hold it, so a handler never runs in the middle of a
// port access from the main flow, and nothing runs in the middle of a handler.
#pragma once

#include "platform/pic8259.hpp"
#include "platform/timer8253.hpp"
#include "platform/uart8250.hpp"
#include "platform/vector_table.hpp"

#include <cstdint>
#include <mutex>

namespace platform {

class PortSpace {
public:
    explicit PortSpace(std::uint16_t uart_base = 0x3F8, std::uint8_t pic_mask = 0xB8)
        : uart_base_(uart_base), pic_(pic_mask) {}

    std::uint8_t inportb(std::uint16_t port);
    void outportb(std::uint16_t port, std::uint8_t value);
    // 16-bit write: low byte at `port`, high byte at `port` + 1.
    void outport(std::uint16_t port, std::uint16_t value);

    // One change of the UART's modem-status lines at `time_ticks` (ticks of
    // 1 193 182 Hz since the source started). Sets the timer's time and the
    // lines with their change flags; if the UART raises its interrupt, OUT2
    // passes it and the controller accepts it, runs the handler on the
    // UART's vector with interrupts held off. Allocates nothing. Returns
    // whether a handler ran.
    bool modem_edge(std::uint64_t time_ticks, std::uint8_t modem_status, const VectorTable& vectors);

    // Interrupt-controller input of a COM base address: 4 for 0x3F8 and
    // 0x3E8, 3 for 0x2F8 and 0x2E8, -1 (not wired) for anything else.
    static int pic_input_of(std::uint16_t uart_base);
    std::uint16_t uart_base() const { return uart_base_; }
    int uart_vector() const;   // 0x0C, 0x0B, or -1

    // For tests, read from the thread that owns the space.
    const Timer8253& timer() const { return timer_; }
    const Uart8250& uart() const { return uart_; }
    const Pic8259& pic() const { return pic_; }

private:
    std::recursive_mutex interrupt_flag_;   // held = interrupts off
    const std::uint16_t uart_base_;
    Timer8253 timer_;
    Uart8250 uart_;
    Pic8259 pic_;
};

} // namespace platform
