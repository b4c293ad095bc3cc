/*
 * Passes decoded channel events on to the screen, the call tracker and the outputs. After each
 * event the follower's tuned LCN is marked again, because handling the event may have moved the
 * scanner. Calls that end come back through call_ended, which feeds the summary, the log and the
 * event stream.
 */
#include "tracking/monitor.hpp"

#include <cstdio>

namespace tracking {

namespace {
// How often the talkgroups file is looked at and a failed call log tried again.
constexpr auto look_every = std::chrono::seconds(1);
} // namespace

Monitor::Monitor(ChannelEvents& screen, Follower& follower, EventStream& events, const scanner::FrequencyTable& freqs,
                 const StreamClock& stream, const MonitorSettings& settings, TalkgroupTable* talkgroups)
    : screen_(screen),
      follower_(follower),
      events_(events),
      settings_(settings),
      talkgroups_(talkgroups),
      clock_(stream, settings.live, settings.run_start_ms),
      calls_(clock_, freqs, talkgroups, settings.afs, [this](const CallRecord& c) { call_ended(c); })
{
    // Without a path log_ stays null, so each use of it tests first.
    if (!settings_.calls_path.empty())
        log_ = std::make_unique<CallLog>(settings_.calls_path, [this](const std::string& w) { warn(w); });
}

void Monitor::warn(const std::string& text)
{
    events_.warning(text);   // headless, the event stream also puts it on standard error
}

void Monitor::show_active(decode::ccdat info)
{
    screen_.show_active(info);
    // Started before mark_followed, so the call is known by the time the follower's LCN is marked.
    // With no tracker, or a system ID of 0, -1 is passed.
    calls_.started(info.lcn, info.id, tracker_ && tracker_->sysid() != 0 ? tracker_->sysid() : -1);
    mark_followed();
}

void Monitor::show_inactive(std::int16_t lcn)
{
    calls_.ended(lcn);   // told before the scanner moves on
    screen_.show_inactive(lcn);
    mark_followed();
}

void Monitor::show(decode::ccdat info)
{
    if (tracker_) tracker_->show(info);
    calls_.message();
    // The tick can end a hold and take another channel, so the marking comes after it.
    follower_.tick(clock_.now_ms());
    mark_followed();
    if (!talkgroups_ && !log_) return;   // nothing to look at: no clock read per message
    const auto now = std::chrono::steady_clock::now();
    if (now < next_look_) return;
    // Counted from now, not from the last due time: after a ten-second gap there is one look, not
    // ten.
    next_look_ = now + look_every;
    if (talkgroups_) talkgroups_->reload_if_changed();
    if (log_) log_->retry();
}

void Monitor::mark_followed()
{
    if (const int lcn = follower_.tuned_lcn()) calls_.followed(lcn);
}

void Monitor::call_ended(const CallRecord& call)
{
    summary_.add(call);
    if (log_) log_->write(call);
    if (settings_.enabled) events_.call(call);
}

std::string Monitor::check_outputs(const platform::OpenWait& wait) { return log_ ? log_->check(wait) : std::string(); }

void Monitor::finish()
{
    // Calls go first, so a record closed here reaches the log before its last retry.
    calls_.finish();
    if (log_) log_->retry();
}

std::string Monitor::end_members() const { return settings_.enabled ? summary_.json_members(clock_.stream_s()) : ""; }

std::string Monitor::summary_table(const RunCounts& counts) const
{
    return summary_.table(counts, clock_.stream_s(), [this](int id) { return calls_.alias_or_afs(id); });
}

} // namespace tracking
