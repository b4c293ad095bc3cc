// What the user is asked: the ID prompt screens, the follow list after M,
// the screen set-up after them, and the waits for a FIFO's other end.
#pragma once

#include "driver/live_outputs.hpp"
#include "driver/sites.hpp"
#include "driver/run_status.hpp"
#include "driver/session.hpp"
#include "driver/heartbeat.hpp"

#include "platform/open_waiting.hpp"
#include "tracking/list_follower.hpp"

#include <initializer_list>

namespace driver {

class IdEntry {
public:
    struct PromptText { int x, y; const char* text; };

    IdEntry(Session& session, Sites& sites, RunStatus& status, Heartbeat& heartbeat, LiveOutputs& live)
        : session_(session), sites_(sites), status_(status), heartbeat_(heartbeat), live_(live) {}

    // The prompts are the first site's, on the terminal's own screen.
    // Draws a prompt screen and reads the first site's followed ID, asking again for one
    // that can never be heard; Ctrl-X there sets session.quit.
    void enter_id(std::initializer_list<PromptText> texts);
    // The M key with a follow list: shows it and reads a new one.
    void enter_follow_list(tracking::ListFollower& follower);
    // A site's screen set-up; false when the frequency table is gone, which ends the run.
    bool set_up(site::Site& site);
    // A new ID or list taken while running: the counts start over, the
    // scanner is put in remote mode afresh, then the screen set-up.
    bool restart(site::Site& site);
    // How an input or output that is a FIFO waits for its other end: said on
    // row 25 (and standard error headless), ended by a signal, Ctrl-X or Ctrl-C.
    platform::OpenWait fifo_wait();

private:
    Session& session_;
    Sites& sites_;
    RunStatus& status_;
    Heartbeat& heartbeat_;
    LiveOutputs& live_;
};

} // namespace driver
