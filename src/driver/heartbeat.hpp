// Row 25 and the warnings. A refresh drains every piece's warnings into the
// events, writes the status line (counts, newest warning, source), says once
// when the input goes quiet and when it is back, and shows the screen with
// what a larger terminal shows beyond it.
#pragma once

#include "driver/live_outputs.hpp"
#include "driver/parts.hpp"
#include "driver/progress_line.hpp"
#include "driver/run_status.hpp"
#include "driver/session.hpp"
#include "console/overlay.hpp"

#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>

namespace driver {

class Heartbeat {
public:
    Heartbeat(Session& session, Parts& parts, RunStatus& status, LiveOutputs& live)
        : session_(session), parts_(parts), status_(status), live_(live) {}

    // Run by every refresh between records of the main loop, unless paused.
    void set_between_records(std::function<void()> step) { between_records_ = std::move(step); }

    // At most every 33 ms unless forced.
    void refresh(bool force);
    void drain_warnings();
    // The source has started: an outage is counted from now.
    void input_started();
    // The run is over: the progress line goes before the last words.
    void end_progress()
    {
        if (progress_) progress_->clear();
        progress_.reset();
    }
    // The source ran dry and the ring is empty: said at once, the first time.
    void note_input_ended();
    // The source failed: its sentence, said once, ends the run with status 2.
    int fail_source();
    // An IQ source's control channel once found, and its frequency error
    // again when it has drifted.
    void report_band();
    // Per record: one warning when bits come but no sync is accepted for a
    // while, one when syncs are back. Inline, as it runs per record; the
    // rest only when a sync came or the while may be over.
    void watch_syncs()
    {
        if (parts_.chain->sync.syncs != syncs_seen_ ||
            (!no_sync_ && parts_.clock.ticks - last_sync_ticks_ > no_sync_after_ticks))
            syncs_moved();
    }
    // An output's first failure is told at once, not at the next refresh.
    void tell_first_failures(bool recorded)
    {
        if ((!recorded && !recorder_error_shown_) || (!events_failure_shown_ && !parts_.events.failure().empty()))
            drain_warnings();
    }

private:
    // Stream time with bits but no accepted sync before the input is called undecodable.
    static constexpr std::uint64_t no_sync_after_ticks = 5 * 1193182;

    void syncs_moved();
    void watch_input(std::chrono::steady_clock::time_point now);
    void write_line();

    Session& session_;
    Parts& parts_;
    RunStatus& status_;
    LiveOutputs& live_;
    std::function<void()> between_records_;
    bool input_ended_ = false;
    bool recorder_error_shown_ = false;
    bool source_error_shown_ = false;
    bool events_failure_shown_ = false;
    bool no_signal_ = false;   // no records for a while: the status line and one warning say so
    bool no_sync_ = false;     // bits but no accepted sync for a while: one warning says so
    std::uint64_t syncs_seen_ = 0;
    std::uint64_t last_sync_ticks_ = 0;   // stream time of the last accepted sync
    std::uint64_t bits_at_last_sync_ = 0;
    console::Overlay overlay_;   // beyond 80 x 25 on a larger terminal
    std::optional<ProgressLine> progress_;   // headless, a file source, standard error a terminal
    std::string status_text_;    // row 25 whole, for a terminal wider than 80
    bool control_reported_ = false;
    bool settled_reported_ = false;
    double ppm_reported_ = 0;
    std::chrono::steady_clock::time_point last_refresh_{};
    std::uint64_t written_at_last_refresh_ = 0;
    std::chrono::steady_clock::time_point last_record_seen_ = std::chrono::steady_clock::now();
};

} // namespace driver
