// The status screen: table head, one line per busy channel in two columns,
// the panel from column 60. Also the set-up that (re)starts the log, the
// frequency table and the scanner before drawing.
#pragma once

#include "console/text_screen.hpp"
#include "scanner/frequency_table.hpp"
#include "scanner/scanner_link.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/follower.hpp"
#include "tracking/id_log.hpp"
#include "tracking/tracker.hpp"

#include "platform/open_waiting.hpp"

#include <cstdint>
#include <string>

namespace tracking {

enum class SetupStatus {
    ok,
    given_up,       // the user ended a wait for a FIFO's writer: nothing to show or say
    freqs_missing,  // the frequency file could not be opened; the program cannot go on
};

// The screen's text for a status ("" unless freqs_missing).
const char* to_string(SetupStatus status);

struct SetupResult {
    SetupStatus kind = SetupStatus::ok;
    std::string sentence;   // freqs_missing: what did not open, why, and what to do
};

struct LinePosition {
    int column;
    int row;
};

// Where LCN lcn's line starts: column 1 on rows 3..24 for LCN 1..22,
// column 31 on rows 5..13 for LCN 23..31.
LinePosition line_position(int lcn);

// Name shown for a command code, "" for codes without one.
const char* command_name(int cmd);

struct ScreenPaths {
    std::string log;    // the ID log
    std::string freqs;  // the frequency table
    platform::OpenWait fifo_wait = {};   // when the table or the log is a FIFO with nobody on the other end yet
    bool freqs_may_be_missing = false;   // no table yet: it is being learned from the air
};

class StatusScreen : public ChannelEvents {
public:
    StatusScreen(console::TextScreen& screen, EventStream& events, IdLog& id_log, Follower& follower,
                 scanner::FrequencyTable& freqs, scanner::ScannerLink& link, ScreenPaths paths,
                 int nucha, int sport, std::string source = {});

    // Clears the screen, reopens the ID log, loads the frequency table, puts
    // the scanner in remote mode and draws the fixed texts. When the log
    // cannot be opened, says so and goes on without the table and scanner
    // steps. The tracker's tables are reset by the caller.
    SetupResult show_setup();

    void show_active(decode::ccdat info) override;
    void show_inactive(std::int16_t lcn) override;

private:
    console::TextScreen& screen_;
    EventStream& events_;
    IdLog& id_log_;
    Follower& follower_;
    scanner::FrequencyTable& freqs_;
    scanner::ScannerLink& link_;
    ScreenPaths paths_;
    int nucha_;
    int sport_;
    std::string source_;   // "Using <source>" in place of the COM port, when there is none
};

} // namespace tracking
