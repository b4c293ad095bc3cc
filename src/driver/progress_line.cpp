/*
 * Builds a one-line status and redraws it in place on a stream. show() measures wall time from its
 * own first call, drops calls that come too soon after the last drawing and hands the state to
 * text(), which formats it without touching any member. clear() erases the line and lets the next
 * show() draw at once.
 */
#include "driver/progress_line.hpp"

#include <algorithm>
#include <cmath>

namespace driver {

namespace {

// 0:47, 12:34, 1:02:03.
std::string clock_text(double seconds)
{
    // Rounding comes before the split into fields, so 59.6 gives 1:00 and never 0:60.
    const long s = std::lround(std::max(seconds, 0.0));
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

std::string ProgressLine::text(const InputExtent& extent, std::uint64_t records, double stream_s, double wall_s)
{
    double done = extent.records > 0 ? static_cast<double>(records) / static_cast<double>(extent.records)
                                     : stream_s / extent.seconds;
    done = std::clamp(done, 0.0, 1.0);
    std::string line = clock_text(stream_s);
    if (extent.seconds > 0) line += " of " + clock_text(extent.seconds);
    char rest[96];
    std::snprintf(rest, sizeof rest, " (%d%%)", static_cast<int>(done * 100));
    line += rest;
    if (wall_s >= 0.5 && stream_s > 0) {
        std::snprintf(rest, sizeof rest, ", %.1fx real time", stream_s / wall_s);
        line += rest;
        // Assumes the rest goes at the average pace so far: 10 s spent with a quarter done gives
        // 10 * 0.75 / 0.25 = 30, shown as 0:30 left.
        if (done > 0) line += ", " + clock_text(wall_s * (1 - done) / done) + " left";
    }
    return line;
}

void ProgressLine::show(std::chrono::steady_clock::time_point now, std::uint64_t records, double stream_s)
{
    if (started_ == std::chrono::steady_clock::time_point{}) started_ = now;
    if (shown_ && now - drawn_ < std::chrono::milliseconds(250)) return;
    drawn_ = now;
    shown_ = true;
    const double wall_s = std::chrono::duration<double>(now - started_).count();
    // The erase after the text removes the tail of a longer line drawn before.
    std::fprintf(to_, "\r%s\x1b[K", text(extent_, records, stream_s, wall_s).c_str());
    std::fflush(to_);
}

void ProgressLine::clear()
{
    if (!shown_) return;
    shown_ = false;
    std::fputs("\r\x1b[K", to_);
    std::fflush(to_);
}

} // namespace driver
