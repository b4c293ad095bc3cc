// The ID prompt screens and the screen set-up after them, at start-up and
// after M.
#pragma once

#include "driver/parts.hpp"
#include "driver/run_status.hpp"
#include "driver/session.hpp"
#include "driver/status_line.hpp"

#include <initializer_list>

namespace driver {

class IdEntry {
public:
    struct PromptText { int x, y; const char* text; };

    IdEntry(Session& session, Parts& parts, RunStatus& status, StatusLine& status_line)
        : session_(session), parts_(parts), status_(status), status_line_(status_line) {}

    // Draws a prompt screen and reads the followed ID, asking again for one
    // that can never be heard; Ctrl-X there sets session.quit.
    void enter_id(std::initializer_list<PromptText> texts);
    // The screen set-up; false when the frequency table is gone, which ends the run.
    bool set_up();

private:
    Session& session_;
    Parts& parts_;
    RunStatus& status_;
    StatusLine& status_line_;
};

} // namespace driver
