/*
 * Draws the status screen and drives the follower and the ID log from the same channel events.
 * show_setup() prepares the log, the table and the scanner in that order, then draws the fixed
 * texts. After that, show_active() fills a channel's line and show_inactive() blanks it, and both
 * tell the follower, which may retune the scanner.
 */
#include "tracking/status_screen.hpp"

#include "console/layout.hpp"

#include <cerrno>
#include <cstring>

namespace tracking {

const char* to_string(SetupStatus status)
{
    switch (status) {
    case SetupStatus::ok:
    case SetupStatus::given_up: return "";
    case SetupStatus::freqs_missing: return "Cannot open Edacs.dat file. Please check.";
    }
    // Reached only by a value outside the enum; the switch covers the named ones.
    return "";
}

LinePosition line_position(int lcn)
{
    const auto c = console::layout::channel_line(lcn);
    return {c.column, c.row};
}

const char* command_name(int cmd)
{
    switch (cmd) {
    case 0xEE: return "VOICE";
    case 0xEC: return "PHONE";
    case 0xF6: return "VOICE";
    case 0xA0: return "DATA";
    case 0xA1: return "DATA";
    default: return "";
    }
}

StatusScreen::StatusScreen(console::TextScreen& screen, EventStream& events, IdLog& id_log, Follower& follower,
                           scanner::FrequencyTable& freqs, scanner::ScannerLink& link, ScreenPaths paths,
                           int nucha, int sport, std::string source)
    : screen_(screen), events_(events), id_log_(id_log), follower_(follower), freqs_(freqs), link_(link),
      paths_(std::move(paths)), nucha_(nucha), sport_(sport), source_(std::move(source))
{
}

// The result is ok even when the log did not open: the warning has been given and the screen is
// still drawn. Only a wait that was given up or a missing table returns early, before the fixed
// texts.
SetupResult StatusScreen::show_setup()
{
    screen_.clrscr();
    if (!id_log_.reopen(paths_.log, paths_.fifo_wait)) {
        // errno is copied before any other call can change it. EINTR means that the wait was
        // ended, so nothing is reported.
        const int err = errno;
        if (err == EINTR) return {SetupStatus::given_up, {}};
        screen_.clrscr();
        screen_.printf("File couldn't be opened.");
        events_.warning("File couldn't be opened: the ID log " + paths_.log + " (" + std::strerror(err) +
                        "); check the path and press M to try again.");
    } else {
        const scanner::LoadResult load = freqs_.loadfreqs(paths_.freqs, paths_.fifo_wait);
        // A table that does not exist is accepted while it is being learned; any other failure to
        // open still stops the set-up.
        if (!load.opened && !(paths_.freqs_may_be_missing && errno == ENOENT)) {
            const int err = errno;
            if (err == EINTR) return {SetupStatus::given_up, {}};
            return {SetupStatus::freqs_missing, "Cannot open the frequency table " + paths_.freqs + " (" +
                                                    std::strerror(err) + "); check the path or give one with --freqs."};
        }
        // Reached only with the log open and the table loaded or allowed to be missing, so a
        // set-up that stops at the table leaves the log not begun and the scanner untouched.
        id_log_.begin();
        for (const std::string& w : load.warnings) events_.warning(w);
        link_.remote();
        link_.init_array();
    }

    namespace layout = console::layout;
    screen_.textcolor(7);
    screen_.gotoxy(layout::head_line.column, layout::head_line.row);
    screen_.cprintf("LCN  ID  ST    COMMAND  ");
    screen_.gotoxy(layout::rule_line.column, layout::rule_line.row);
    screen_.cprintf("--- ---- ---  --------- ");
    screen_.textcolor(7);
    screen_.gotoxy(layout::panel_column, layout::port_row);
    // A source with no slicer port names itself, in no more columns than the port did.
    if (source_.empty()) screen_.cprintf("Using COM%1i", sport_);
    else screen_.cprintf("Using %.4s", source_.c_str());
    screen_.gotoxy(layout::panel_column, layout::channels_row);
    screen_.cprintf("# channels: %2i", nucha_);
    screen_.gotoxy(layout::panel_column, layout::first_rule_row);
    screen_.cprintf("---------------");
    screen_.gotoxy(layout::panel_column, layout::new_id_row);
    screen_.cprintf("New Id:  M key");
    screen_.gotoxy(layout::panel_column, layout::exit_row);
    screen_.cprintf("Exit:  Ctrl-X");
    screen_.gotoxy(layout::panel_column, layout::second_rule_row);
    screen_.cprintf("---------------");
    // The follower fills in its own part of the panel, after clrscr() has wiped what it drew
    // before.
    follower_.draw_panel();
    return {};
}

void StatusScreen::show_active(decode::ccdat info)
{
    const LinePosition p = line_position(info.lcn);
    screen_.gotoxy(p.column, p.row);
    const int cm = info.cmd;
    // This fills 17 columns and the name below 5 more, so a line takes 22 columns, c to c+21.
    // Changed widths must be matched by the blanking in show_inactive().
    screen_.cprintf("%2i:  %03X  %01X   %02X ", info.lcn, info.id, info.stat, cm);
    screen_.textcolor(7);
    // Padded, so no tail of a longer earlier name stays.
    screen_.cprintf("%-5s", command_name(cm));
    // The line is complete before the follower acts, because the follower writes to the same
    // screen and may move the cursor.
    follower_.following_step(info);
    id_log_.logging_step(info.id);
}

void StatusScreen::show_inactive(std::int16_t lcn)
{
    const LinePosition p = line_position(lcn);
    // Done before the cursor is placed for blanking, since the follower may draw elsewhere and the
    // spaces would then land in the wrong cells.
    follower_.park_step(lcn);
    // Only this line's cells after the label: columns c+3 .. c+21.
    screen_.gotoxy(p.column + console::layout::label_width, p.row);
    // An empty string padded to 19 gives 19 spaces, which wipe the 22-column line except for its
    // 3-column label.
    screen_.cprintf("%19s", "");
}

} // namespace tracking
