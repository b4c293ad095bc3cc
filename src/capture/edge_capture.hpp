// The edge handler `comint` and the set-up of the timer and the UART it
// relies on, written against the port space one access at a time, in the
// order the chips need them. `comint` runs in the edge source's thread with
// interrupts held off; it is the ring's only writer.
#pragma once

#include "capture/ring_buffer.hpp"
#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"

#include <cstdint>

namespace capture {

// The slicer port of /COM:n: UART base address, interrupt vector,
// interrupt-controller input, and the AND mask that opens that input in the
// controller's mask byte. `sport` outside 1..4 is clamped.
struct SlicerPort {
    std::uint16_t comport;
    int irqv;
    int pic_input;
    std::uint8_t mask_and;
};
SlicerPort slicer_port(int sport);

// Level rule over the modem-status byte: CTS, DSR or RI on gives 1, but DCD
// on makes the byte negative as a signed 8-bit value and so gives 0.
constexpr bool slicer_level(std::uint8_t msr)
{
    return static_cast<std::int8_t>(msr & 0xF0) > 0;
}

class EdgeCapture final : public platform::InterruptHandler {
public:
    EdgeCapture(platform::PortSpace& ports, RingBuffer& ring, std::uint16_t comport = 0x3F8)
        : ports_(ports), ring_(ring), comport_(comport) {}
    EdgeCapture(const EdgeCapture&) = delete;
    EdgeCapture& operator=(const EdgeCapture&) = delete;

    // Counter 0 in mode 2 with the standard period of 65536 ticks.
    void set8253();
    // `bps` sets the divisor 1843200 / (16 * bps); only modem-status changes
    // interrupt. For 29 <= bps <= 1843200 the divisor fits its 16 bits.
    void set8250(double bps);
    // One modem-status interrupt: latch the count, form the record from the
    // ticks since the previous edge and the level, write it, clear the UART,
    // end the interrupt. No allocation, no floating point.
    void comint();

    void interrupt() override { comint(); }

    std::uint16_t comport() const { return comport_; }
    std::uint16_t ltick() const { return ltick_; }   // count at the previous edge

private:
    platform::PortSpace& ports_;
    RingBuffer& ring_;
    const std::uint16_t comport_;   // UART base of the slicer port
    std::uint16_t ltick_ = 0;       // timer count at the previous edge
};

} // namespace capture
