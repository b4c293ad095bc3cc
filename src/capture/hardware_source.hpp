// Base of the edge sources that go through the PC stand-ins (the live
// serial slicer, discriminator audio): each edge reaches the timer and UART
// models and, when the UART may interrupt, runs the handler on the UART's
// vector, `comint` once start-up has installed it. The driver starts the
// source once the UART is set up, so that no edge meets a UART that cannot
// interrupt yet.
#pragma once

#include "capture/edge_source.hpp"
#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"

#include <cstdint>

namespace capture {

class HardwareSource : public EdgeSource {
public:
    HardwareSource(platform::PortSpace& ports, platform::VectorTable& vectors);

    static constexpr std::uint64_t ticks_per_second = 1193182;

protected:
    // Call from run() for every level change, in time order.
    //   time_ticks:    ticks of 1 193 182 Hz since the source started (64-bit,
    //                  never wraps; the timer model reduces it to its count).
    //   modem_status:  the 8250 modem-status byte after the change: CTS bit 4,
    //                  DSR bit 5, RI bit 6, DCD bit 7; bits 0-3 are ignored,
    //                  the UART model works the change flags out itself.
    // Sets the timer's time and the UART's lines, raises the interrupt, and
    // runs `comint` under the port space's lock when the UART, OUT2 and the
    // controller's mask let it through; then counts the edge. Allocates
    // nothing. Returns whether a handler ran (false before start-up has
    // enabled the interrupt, or when the lines did not change as the UART sees it).
    bool deliver_edge(std::uint64_t time_ticks, std::uint8_t modem_status);

    // Sets the UART's lines to their state when capture begins, without
    // counting an edge; call from prepare(), before set8250 clears the flags.
    void prime_lines(std::uint8_t modem_status);

private:
    platform::PortSpace& ports_;
    platform::VectorTable& vectors_;
};

} // namespace capture
