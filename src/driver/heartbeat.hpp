// The program's periodic step: each site's own step (its warnings, its
// input's silence, its row 25), the page's requests between records, the
// running figures, and the terminal drawn with what a larger one shows
// beyond 80 x 25.
#pragma once

#include "driver/live_outputs.hpp"
#include "driver/progress_line.hpp"
#include "driver/run_status.hpp"
#include "driver/session.hpp"
#include "driver/sites.hpp"
#include "console/overlay.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace driver {

class Heartbeat {
public:
    Heartbeat(Session& session, Sites& sites, RunStatus& status, LiveOutputs& live)
        : session_(session), sites_(sites), status_(status), live_(live) {}

    // Run by every refresh between records of the main loop, unless paused.
    void set_between_records(std::function<void()> step) { between_records_ = std::move(step); }

    // At most every 33 ms unless forced.
    void refresh(bool force);
    // Every site's warnings now, and the live outputs' with the first site's.
    void drain_warnings();
    // The inputs started: an outage is counted from now.
    void inputs_started();
    // The run is over: the progress line goes before the last words.
    void end_progress()
    {
        if (progress_) progress_->clear();
        progress_.reset();
    }
    // A site's input ran dry and its ring is empty: said at once, the first time (true then).
    bool note_input_ended(site::Site& site);
    // A site's source failed: its sentence, said once, ends the run with status 2.
    int fail_source(site::Site& site);
    // Each IQ site's control channel once found, and its frequency error again when it has drifted.
    void report_bands();

private:
    void draw();

    Session& session_;
    Sites& sites_;
    RunStatus& status_;
    LiveOutputs& live_;
    std::function<void()> between_records_;
    console::Overlay overlay_;   // beyond 80 x 25 on a larger terminal
    std::optional<ProgressLine> progress_;   // headless, the first site's file, standard error a terminal
    std::chrono::steady_clock::time_point last_refresh_{};
};

} // namespace driver
