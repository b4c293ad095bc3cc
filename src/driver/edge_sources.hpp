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
#include "site/site.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace driver {

// Opens what the source needs, so a missing file or device is reported
// before start-up touches anything.
// A FIFO named as the input waits for its writer as `wait` says.
site::SiteInput make_edge_source(const Options& options, capture::RingBuffer& ring, platform::PortSpace& ports,
                                 platform::VectorTable& vectors, const platform::OpenWait& wait = {});

// The control channel of the site `options` name, heard from the band that
// `owner` takes, into the site's own ring and stand-ins.
site::SiteInput make_band_tap(const Options& options, site::Site& owner, capture::RingBuffer& ring,
                              platform::PortSpace& ports, platform::VectorTable& vectors);

} // namespace driver
