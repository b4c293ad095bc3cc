/*
 * Fills the room a larger console has beyond the base screen: a name and running time for each
 * channel, and a panel of the latest calls. draw_wide decides what fits and passes the grid on.
 * Rows are written at fixed widths, blanks included, so each redraw covers the one before without
 * clearing.
 */
#include "tracking/wide_view.hpp"

#include "console/layout.hpp"

#include <cstdio>
#include <ctime>

namespace tracking {

namespace layout = console::layout;

// Hours appear only when needed: 65000 ms gives 1:05 and 3725000 ms gives 1:02:05. A negative span
// counts as 0:00.
std::string call_age(std::int64_t ms)
{
    const long s = static_cast<long>(ms < 0 ? 0 : ms / 1000);
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

namespace {

// "nnn NAME.......... m:ss", extra_entry_width - 1 columns; the heads use the same widths.
constexpr const char* channel_format = "%3d %-14.14s %6s";
// The fields and gaps add up to 55 columns and line up with the heading in draw_recent. The
// precision cuts a long name at 16 bytes, so it cannot push the time aside.
constexpr const char* recent_format = "%-8s  %3d  %03X  %-6s  %-16.16s  %6s  %c";

std::string channel_entry(int lcn, const CallRecord& call, const CallTracker& calls, std::int64_t now_ms)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, channel_format, lcn, calls.alias_or_afs(call.id).c_str(),
                  call_age(now_ms - call.start_ms).c_str());
    return buf;
}

std::string clock_time(std::int64_t ms)
{
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm lt{};
    localtime_r(&t, &lt);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &lt);
    return buf;
}

void draw_channels(console::TextGrid& o, const CallTracker& calls, int nucha, std::int64_t now_ms)
{
    // Written over a channel with no open call, to wipe the entry of one that has ended.
    const std::string blank(layout::extra_entry_width - 1, ' ');
    o.put(layout::extra_column, layout::head_line.row, "LCN NAME             TIME");
    o.put(layout::extra_column, layout::rule_line.row, "--- -------------- ------");
    for (int lcn = 1; lcn <= nucha; ++lcn) {
        const auto line = layout::channel_line(lcn);
        // The entry sits on the same row as the channel's own line; channels from the right-hand
        // column go one entry width further right.
        const int x = layout::extra_column + (line.column == layout::left_column ? 0 : layout::extra_entry_width);
        const auto& call = calls.open(lcn);
        o.put(x, line.row, call ? channel_entry(lcn, *call, calls, now_ms) : blank);
    }
}

void draw_recent(console::TextGrid& o, const CallTracker& calls, const StatusCodes& statuses, int x, int first_row,
                 int last_row)
{
    // Needs three rows at least: the title, the heading and one call.
    if (last_row - first_row < 2) return;
    std::string title = "LAST CALLS";
    if (const std::string heard = statuses.line(); !heard.empty()) title += "   " + heard;
    // Pads or cuts to the panel's width, so long status text cannot run past it.
    title.resize(layout::calls_panel_width, ' ');
    o.put(x, first_row, title);
    o.put(x, first_row + 1, "STARTED   LCN  ID   AFS     NAME                TIME  F");
    int y = first_row + 2;
    for (const CallRecord& c : calls.recent()) {
        if (y > last_row) break;
        char buf[layout::calls_panel_width + 64];
        std::snprintf(buf, sizeof buf, recent_format, clock_time(c.start_ms).c_str(), c.lcn,
                      c.id, c.afs.c_str(), c.alias.c_str(), call_age(c.end_ms - c.start_ms).c_str(),
                      c.followed ? 'F' : ' ');
        std::string row = buf;
        row.resize(layout::calls_panel_width, ' ');
        o.put(x, y++, row);
    }
    // Blanks the rows left over, so nothing drawn there earlier stays.
    for (; y <= last_row; ++y) o.put(x, y, std::string(layout::calls_panel_width, ' '));
}

} // namespace

// At base_rows + 4 rows the panel below has exactly its smallest size, three rows. When neither
// place has room, only the channel entries are drawn.
void draw_wide(console::TextGrid& o, const CallTracker& calls, const StatusCodes& statuses, int nucha,
               std::int64_t now_ms)
{
    if (!o.shows_more()) return;
    draw_channels(o, calls, nucha, now_ms);
    // The last calls below the screen when there is room, else to the right.
    if (o.rows() >= layout::base_rows + 4)
        draw_recent(o, calls, statuses, 1, layout::base_rows + 2, o.rows());
    else if (o.cols() >= layout::calls_panel_right_column + layout::calls_panel_width - 1)
        draw_recent(o, calls, statuses, layout::calls_panel_right_column, layout::head_line.row, layout::channel_last_row);
}

} // namespace tracking
