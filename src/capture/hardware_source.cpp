/*
 * Passes level changes to the port models, which may run a handler from the vector table, and
 * counts them.
 */
#include "capture/hardware_source.hpp"

namespace capture {

HardwareSource::HardwareSource(platform::PortSpace& ports, platform::VectorTable& vectors)
    : ports_(ports), vectors_(vectors)
{
}

bool HardwareSource::deliver_edge(std::uint64_t time_ticks, std::uint8_t modem_status)
{
    const bool ran = ports_.modem_edge(time_ticks, modem_status, vectors_);
    // Counted even when no handler ran.
    count_edge();
    return ran;
}

void HardwareSource::prime_lines(std::uint8_t modem_status)
{
    ports_.modem_edge(0, modem_status, vectors_);
}

} // namespace capture
