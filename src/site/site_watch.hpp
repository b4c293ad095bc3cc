// A site's own periodic step, its half of the heartbeat: its pieces'
// warnings drained into its events, one warning when its input goes quiet
// and one when it is back, one when bits come but no sync, the band's
// control channel and drift reported, and its row 25 written.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace site {

class Site;

class SiteWatch {
public:
    explicit SiteWatch(Site& site) : site_(site) {}

    // The input has started: an outage is counted from now.
    void input_started() { last_record_seen_ = std::chrono::steady_clock::now(); }
    // The step: input silence, the band, the recorder's flush, the warnings
    // (`more` joins them before the outputs' own), the finished recordings.
    void periodic(std::chrono::steady_clock::time_point now, std::vector<std::string> more = {});
    void drain_warnings(std::vector<std::string> more = {});
    // The input ran dry and the ring is empty: true the first time.
    bool note_input_ended();
    bool input_ended() const { return input_ended_; }
    bool no_signal() const { return no_signal_; }
    // An IQ input's control channel once found, and its frequency error again when it has drifted.
    void report_band();
    // Row 25 onto the site's screen; the whole line, for a terminal wider than 80.
    void write_line();
    const std::string& status_text() const { return status_text_; }

    // Per record: one warning when bits come but no sync is accepted for a
    // while, one when syncs are back. Inline, as it runs per record; the
    // rest only when a sync came or the while may be over.
    void watch_syncs(std::uint64_t syncs, std::uint64_t ticks)
    {
        if (syncs != syncs_seen_ || (!no_sync_ && ticks - last_sync_ticks_ > no_sync_after_ticks)) syncs_moved();
    }
    // An output's first failure is told at once, not at the next step.
    void tell_first_failures(bool recorded, bool events_failed)
    {
        if ((!recorded && !recorder_error_shown_) || (!events_failure_shown_ && events_failed)) drain_warnings();
    }

private:
    // Stream time with bits but no accepted sync before the input is called undecodable.
    static constexpr std::uint64_t no_sync_after_ticks = 5 * 1193182;

    void syncs_moved();
    void watch_input(std::chrono::steady_clock::time_point now);

    Site& site_;
    bool input_ended_ = false;
    bool recorder_error_shown_ = false;
    bool source_error_shown_ = false;
    bool events_failure_shown_ = false;
    bool no_signal_ = false;   // no records for a while: the status line and one warning say so
    bool no_sync_ = false;     // bits but no accepted sync for a while: one warning says so
    std::uint64_t syncs_seen_ = 0;
    std::uint64_t last_sync_ticks_ = 0;   // stream time of the last accepted sync
    std::uint64_t bits_at_last_sync_ = 0;
    std::string status_text_;    // row 25 whole
    bool control_reported_ = false;
    bool settled_reported_ = false;
    double ppm_reported_ = 0;
    std::uint64_t written_at_last_refresh_ = 0;
    std::chrono::steady_clock::time_point last_record_seen_ = std::chrono::steady_clock::now();
};

} // namespace site
