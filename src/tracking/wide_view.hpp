// The status screen's extra columns and the last-calls panel, drawn on a
// terminal larger than 80 x 25: beside each channel line the name (alias,
// else AFS) of its ID and how long the call has lasted; below the screen,
// or to the right on a wide one, the calls that ended last.
#pragma once

#include "console/text_screen.hpp"
#include "tracking/call_tracker.hpp"
#include "tracking/status_codes.hpp"

#include <cstdint>

namespace tracking {

// Redraws the whole overlay from the calls as they stand at now_ms; the
// status codes heard go on the last-calls panel's title row.
void draw_wide(console::TextGrid& overlay, const CallTracker& calls, const StatusCodes& statuses, int nucha,
               std::int64_t now_ms);

// "0:07", "12:34", "1:02:03".
std::string call_age(std::int64_t ms);

} // namespace tracking
