// The monitoring layer over the channel lines: calls with their times,
// names and whether they were followed, written to the call log and the
// events as they end, the follow list's clock, and the run's summary.
// Sits between the tracker and the status screen and changes nothing
// that the screen, the scanner or the existing events do. Calls are always
// tracked, for a larger terminal; they are told as events only when on.
#pragma once

#include "decode/ccdat.hpp"
#include "tracking/afs.hpp"
#include "tracking/call_clock.hpp"
#include "tracking/call_log.hpp"
#include "tracking/call_tracker.hpp"
#include "tracking/call_watcher.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/follower.hpp"
#include "tracking/run_summary.hpp"
#include "tracking/site_health.hpp"
#include "tracking/talkgroups.hpp"
#include "tracking/tracker.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tracking {

struct CallKeeperSettings {
    bool enabled = false;           // calls are told as events and summed up in the end event
    std::string calls_path;         // the call log, "" none
    AfsSplit afs;
    bool live = false;              // wall-clock call times; else run start + stream time
    std::int64_t run_start_ms = 0;  // for a file source
};

class CallKeeper : public ChannelEvents, public decode::MessageSink {
public:
    CallKeeper(ChannelEvents& screen, Follower& follower, EventStream& events, const scanner::FrequencyTable& freqs,
            const StreamClock& stream, const CallKeeperSettings& settings, TalkgroupTable* talkgroups);

    void attach(Tracker& tracker) { tracker_ = &tracker; }
    // Told of every call and of the followed one, after the call tracker.
    void add_watcher(CallWatcher* watcher) { watchers_.push_back(watcher); }

    void show_active(decode::ccdat info) override;
    void show_inactive(std::int16_t lcn) override;
    void show(decode::ccdat info) override;  // the tracker, then the clocks
    void polarity(bool invert) override
    {
        if (tracker_) tracker_->polarity(invert);
    }
    void channels_forgotten() { calls_.forget(); }   // a new screen set-up
    // The control channel was lost at stream time t_s and is heard again now.
    void control_lost(double t_s)
    {
        calls_.control_lost(t_s);
        health_.moved();
    }
    SiteHealth& health() { return health_; }
    const SiteHealth& health() const { return health_; }
    void recorded(int lcn, const std::string& file) { calls_.recorded(lcn, file); }   // its open call

    // The sentence when the call log cannot be written at start, else "".
    std::string check_outputs(const platform::OpenWait& wait = {});
    // The run ends: open calls close with its end time and are written.
    void finish();
    std::string end_members() const;                          // for the end event, "" when off
    std::string summary_table(const RunCounts& counts) const;
    void warn(const std::string& text);

    bool enabled() const { return settings_.enabled; }
    const CallTracker& calls() const { return calls_; }
    const CallClock& clock() const { return clock_; }
    const CallLog* call_log() const { return log_.get(); }

private:
    void call_ended(const CallRecord& call);
    void mark_followed();

    ChannelEvents& screen_;
    Follower& follower_;
    EventStream& events_;
    const scanner::FrequencyTable& freqs_;
    CallKeeperSettings settings_;
    TalkgroupTable* talkgroups_;
    Tracker* tracker_ = nullptr;
    CallClock clock_;
    std::unique_ptr<CallLog> log_;
    CallTracker calls_;
    RunSummary summary_;
    SiteHealth health_;
    std::vector<CallWatcher*> watchers_;
    int followed_lcn_ = 0;            // of the call the watchers were last told is followed
    std::uint64_t tunes_seen_ = 0;
    std::chrono::steady_clock::time_point next_look_{};
};

} // namespace tracking
