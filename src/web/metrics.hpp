// The sites and the outputs as Prometheus metrics, for GET /metrics. Labels
// stay few: the site, the output, and the talkgroup only when asked for
// (a site may have thousands), so a scraper's series do not grow with use.
#pragma once

#include "monitor/hub.hpp"

#include <string>

namespace web {

// Prometheus's text exposition format (version 0.0.4).
std::string metrics_text(const monitor::Hub& hub, bool per_talkgroup);

} // namespace web
