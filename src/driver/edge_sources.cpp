#include "driver/edge_sources.hpp"

#include "capture/audio_source.hpp"
#include "capture/replay_source.hpp"
#include "capture/serial_source.hpp"
#include "capture/tty_modem_lines.hpp"

#include <unistd.h>

namespace driver {

MadeSource make_edge_source(const Options& options, capture::RingBuffer& ring, platform::PortSpace& ports,
                            platform::VectorTable& vectors, const platform::OpenWait& wait)
{
    MadeSource made;
    const bool from_stdin = options.replay == "-" || options.audio == "-";
    if (from_stdin && ::isatty(STDIN_FILENO)) {
        made.error = std::string("Standard input is the terminal, not a stream of ") +
                     (options.replay == "-" ? "edge records" : "audio") +
                     "; pipe the input in, e.g. rtl_fm ... | edacs-follow --audio -.";
        return made;
    }
    if (!options.replay.empty()) {
        made.source = std::make_unique<capture::ReplaySource>(ring, options.replay, options.pace());
        return made;
    }
    if (!options.audio.empty()) {
        auto audio = std::make_unique<capture::AudioSource>(ring, options.audio, options.rate, options.pace(), ports,
                                                             vectors);
        if (!audio->open(wait)) {
            made.error = audio->error();
            return made;
        }
        made.source = std::move(audio);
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
    return made;
}

} // namespace driver
