#include "tracking/call_keeper.hpp"

#include "tracking/status_codes.hpp"

#include <string_view>

#include <cstdio>

namespace tracking {

namespace {
// How often the talkgroups file is looked at and a failed call log tried again.
constexpr auto look_every = std::chrono::seconds(1);
} // namespace

CallKeeper::CallKeeper(ChannelEvents& screen, Follower& follower, EventStream& events, const scanner::FrequencyTable& freqs,
                 const StreamClock& stream, const CallKeeperSettings& settings, TalkgroupTable* talkgroups)
    : screen_(screen),
      follower_(follower),
      events_(events),
      freqs_(freqs),
      settings_(settings),
      talkgroups_(talkgroups),
      clock_(stream, settings.live, settings.run_start_ms),
      calls_(clock_, freqs, talkgroups, settings.afs, [this](const CallRecord& c) { call_ended(c); })
{
    if (!settings_.calls_path.empty())
        log_ = std::make_unique<CallLog>(settings_.calls_path, [this](const std::string& w) { warn(w); });
}

void CallKeeper::warn(const std::string& text)
{
    events_.warning(text);   // headless, the event stream also puts it on standard error
}

void CallKeeper::show_active(decode::ccdat info)
{
    // The call is open before the screen step tunes to it; the one it took
    // the channel from is told after, where it always was.
    health_.assigned(info.id, clock_.stream_s());
    auto opened = calls_.open_call(info.lcn, info.id, tracker_ && tracker_->sysid() != 0 ? tracker_->sysid() : -1);
    if (opened.opened)
        for (CallWatcher* w : watchers_) w->call_opened(*calls_.open(info.lcn));
    screen_.show_active(info);
    if (opened.closed) call_ended(*opened.closed);
    mark_followed();
}

void CallKeeper::show_inactive(std::int16_t lcn)
{
    calls_.ended(lcn);   // told before the scanner moves on
    screen_.show_inactive(lcn);
    mark_followed();
    for (CallWatcher* w : watchers_) w->channel_idle(lcn);
}

void CallKeeper::show(decode::ccdat info)
{
    if (info.bad == 0 && info.cmd >= 0x80 && (info.cmd >> 1) != 0x7E) {
        calls_.heard(info.lcn, info.id);
        if (const char* code = tracker_ ? status_name(info.lcn, tracker_->nucha()) : nullptr; code && std::string_view(code) == "queued")
            health_.queued(info.id, clock_.stream_s());
    }
    if (tracker_) tracker_->show(info);
    calls_.message();
    follower_.tick(clock_.now_ms());
    mark_followed();
    if (!talkgroups_ && !log_) return;   // nothing to look at: no clock read per message
    const auto now = std::chrono::steady_clock::now();
    if (now < next_look_) return;
    next_look_ = now + look_every;
    if (talkgroups_) talkgroups_->reload_if_changed();
    if (log_) log_->retry();
}

void CallKeeper::mark_followed()
{
    const int lcn = follower_.tuned_lcn();
    if (lcn) calls_.followed(lcn);
    // Each tune is a new followed call; a park or a channel gone idle ends it.
    const std::uint64_t tunes = follower_.tunes();
    if (tunes == tunes_seen_ && lcn == followed_lcn_) return;
    const bool tuned = tunes != tunes_seen_;
    tunes_seen_ = tunes;
    if (followed_lcn_ && (tuned || !lcn))
        for (CallWatcher* w : watchers_) w->follow_ended();
    followed_lcn_ = tuned ? lcn : 0;
    if (!followed_lcn_) return;
    const auto& open = calls_.open(lcn);
    CallRecord untracked;   // a channel the call tracker has not seen open: what the table says
    if (!open) {
        untracked.lcn = lcn;
        untracked.id = follower_.iId() & 0x7FF;
        untracked.hz = freqs_.hz(lcn);
        if (const char* f = freqs_.frequency(lcn)) untracked.freq = f;
    }
    for (CallWatcher* w : watchers_) w->follow_started(open ? *open : untracked);
}

void CallKeeper::call_ended(const CallRecord& call)
{
    summary_.add(call);
    if (log_) log_->write(call);
    if (settings_.enabled) events_.call(call);
}

std::string CallKeeper::check_outputs(const platform::OpenWait& wait) { return log_ ? log_->check(wait) : std::string(); }

void CallKeeper::finish()
{
    calls_.finish();
    if (log_) log_->retry();
}

std::string CallKeeper::end_members() const { return settings_.enabled ? summary_.json_members(clock_.stream_s()) : ""; }

std::string CallKeeper::summary_table(const RunCounts& counts) const
{
    return summary_.table(counts, clock_.stream_s(), [this](int id) { return calls_.alias_or_afs(id); });
}

} // namespace tracking
