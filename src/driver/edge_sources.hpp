// Picks and builds the edge source the command line asks for.
#pragma once

#include "capture/edge_source.hpp"
#include "capture/modem_lines.hpp"
#include "capture/ring_buffer.hpp"
#include "driver/options.hpp"
#include "driver/progress_line.hpp"
#include "iq/iq_source.hpp"
#include "platform/open_waiting.hpp"
#include "platform/port_space.hpp"
#include "platform/vector_table.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace driver {

struct MadeSource {
    std::unique_ptr<capture::ModemLines> lines;    // the serial slicer's kernel seam; outlives source
    std::unique_ptr<capture::EdgeSource> source;   // empty when it cannot be opened
    std::string error;                             // one sentence then
    iq::IqSource* band = nullptr;                  // the source, when it takes IQ samples
    std::vector<std::string> warnings;             // about the input, for the events
    // A file or stream source that can end: the sentence for an end without
    // one message decoded, saying what the input looks like. Empty for live devices.
    std::function<std::string()> nothing_decoded;
    InputExtent extent;   // how much a file holds, for the progress line
};

// Opens what the source needs, so a missing file or device is reported
// before start-up touches anything.
// A FIFO named as the input waits for its writer as `wait` says.
MadeSource make_edge_source(const Options& options, capture::RingBuffer& ring, platform::PortSpace& ports,
                            platform::VectorTable& vectors, const platform::OpenWait& wait = {});

} // namespace driver
