#include "driver/edge_sources.hpp"

#include "capture/replay_source.hpp"
#include "capture/serial_source.hpp"
#include "capture/tty_modem_lines.hpp"

namespace driver {

MadeSource make_edge_source(const Options& options, capture::RingBuffer& ring, platform::PortSpace& ports,
                            platform::VectorTable& vectors)
{
    MadeSource made;
    if (!options.replay.empty()) {
        made.source = std::make_unique<capture::ReplaySource>(ring, options.replay, options.pace());
        return made;
    }
    auto lines = std::make_unique<capture::TtyModemLines>();
    auto serial = std::make_unique<capture::SerialSource>(*lines, options.serial_device(), options.sport, ports, vectors);
    if (!serial->open()) {
        made.error = serial->error();
        return made;
    }
    made.lines = std::move(lines);
    made.source = std::move(serial);
    made.through_comint = true;
    return made;
}

} // namespace driver
