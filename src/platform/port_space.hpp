// platform/: the PC stand-ins (port space, chip models, interrupt vectors),
// the wait for a FIFO's other end and the write of whole units.
// Includes nothing of ours.
//
// The PC's I/O port space with the three chips edge capture talks to: timer
// counter 0 (0x40, 0x43), the interrupt controller (0x20, 0x21) and one
// 8250 UART at the slicer port's base address (base + 0..7). Other ports
// read 0xFF and ignore writes, like an empty bus.
//
// The lock stands for the processor's interrupt flag: every port access and
// every interrupt taken hold it, so a handler never runs in the middle of a
// port access from the main flow, and nothing runs in the middle of a handler.
// The thread that already holds it (a handler making its own port accesses)
// passes straight through, without a lock call per access.
#pragma once

#include "platform/pic8259.hpp"
#include "platform/timer8253.hpp"
#include "platform/uart8250.hpp"
#include "platform/vector_table.hpp"

#include <atomic>
#include <cstdint>
#include <thread>

namespace platform {

class PortSpace {
public:
    explicit PortSpace(std::uint16_t uart_base = 0x3F8, std::uint8_t pic_mask = 0xB8)
        : uart_base_(uart_base), pic_input_(pic_input_of(uart_base)), pic_(pic_mask) {}

    // Inline: a handler makes a handful of these for every edge.
    std::uint8_t inportb(std::uint16_t port)
    {
        const InterruptsOff off(*this);
        if (port == Timer8253::counter0_port)
            return timer_.read_counter0();
        if (port == Pic8259::command_port || port == Pic8259::mask_port)
            return pic_.read(port);
        if (port >= uart_base_ && port < uart_base_ + 8)
            return uart_.read(port - uart_base_);
        return 0xFF;
    }
    void outportb(std::uint16_t port, std::uint8_t value)
    {
        const InterruptsOff off(*this);
        if (port == Timer8253::counter0_port)
            timer_.write_counter0(value);
        else if (port == Timer8253::control_port)
            timer_.write_control(value);
        else if (port == Pic8259::command_port || port == Pic8259::mask_port)
            pic_.write(port, value);
        else if (port >= uart_base_ && port < uart_base_ + 8)
            uart_.write(port - uart_base_, value);
    }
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
    // Holds the interrupt flag unless this thread already does. Only the
    // holder ever stores its own id, so reading it back means this thread
    // holds the lock; relaxed is enough for that.
    class InterruptsOff {
    public:
        explicit InterruptsOff(PortSpace& ports)
            : ports_(ports),
              outermost_(ports.holder_.load(std::memory_order_relaxed) != std::this_thread::get_id())
        {
            if (!outermost_)
                return;
            while (ports_.interrupt_flag_.test_and_set(std::memory_order_acquire))
                while (ports_.interrupt_flag_.test(std::memory_order_relaxed))
                    std::this_thread::yield();   // held only for a few port accesses
            ports_.holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
        ~InterruptsOff()
        {
            if (!outermost_)
                return;
            ports_.holder_.store(std::thread::id{}, std::memory_order_relaxed);
            ports_.interrupt_flag_.clear(std::memory_order_release);
        }
        InterruptsOff(const InterruptsOff&) = delete;
        InterruptsOff& operator=(const InterruptsOff&) = delete;

    private:
        PortSpace& ports_;
        const bool outermost_;
    };

    std::atomic_flag interrupt_flag_;          // set = interrupts off
    std::atomic<std::thread::id> holder_{};   // the thread holding it, if any
    const std::uint16_t uart_base_;
    const int pic_input_;                      // of uart_base_
    Timer8253 timer_;
    Uart8250 uart_;
    Pic8259 pic_;
};

} // namespace platform
