/*
 * Builds the parts that handle good messages and ties them together. Each part holds references to
 * ones built before it, and the tracker, built last, reports to the call keeper. The talkgroup
 * file is read only after all of them stand, so that its warnings can be delivered.
 */
#include "tracking/tracking.hpp"

#include <algorithm>

namespace tracking {

namespace {

// The callback keeps a reference to the pointer, not its present value: null while the members are
// being built, it leads to the call keeper once that is set.
std::unique_ptr<TalkgroupTable> talkgroup_table(const TrackingSettings& s, CallKeeper*& warn_to)
{
    if (s.talkgroups_path.empty()) return nullptr;
    return std::make_unique<TalkgroupTable>(s.talkgroups_path, s.call_keeper.afs,
                                            [&warn_to](const std::string& w) { if (warn_to) warn_to->warn(w); });
}

} // namespace

// Members are built in the order the class declares them, whatever the order here; moving a
// declaration could hand a part something not yet built.
Tracking::Tracking(console::TextScreen& screen, EventStream& events, scanner::ByteChannel& port,
                   const TrackingSettings& settings)
    : link_(port, settings.listener),
      id_log_(events),
      talkgroups_(talkgroup_table(settings, warn_to_)),
      follower_(settings.follow
                    ? std::make_unique<ListFollower>(screen, events, link_, freqs_, settings.park, *settings.follow,
                                                     talkgroups_.get())
                    : std::make_unique<Follower>(screen, events, link_, freqs_, settings.iId, settings.park)),
      status_(screen, events, id_log_, *follower_, freqs_, link_, {settings.log_path, settings.freqs_path, settings.fifo_wait, settings.freqs_may_be_missing},
              std::clamp(settings.nucha, 3, 31), settings.sport, settings.source),
      call_keeper_(status_, *follower_, events, freqs_, settings.stream_clock ? *settings.stream_clock : no_clock_,
               settings.call_keeper, talkgroups_.get()),
      tracker_(screen, events, call_keeper_, settings.nucha)
{
    // Must come before the load below, or the warnings about skipped lines would be dropped.
    warn_to_ = &call_keeper_;
    call_keeper_.attach(tracker_);
    if (talkgroups_) talkgroups_->load(settings.fifo_wait);
    if (talkgroups_ && talkgroups_->loaded() && !talkgroups_->has_priority_column() && settings.follow &&
        settings.follow->follow.talkgroups)
        call_keeper_.warn("--follow talkgroups follows nothing: the talkgroups file " + talkgroups_->path() +
                      " has no Priority column; add one, or name the IDs in the list.");
}

SetupResult Tracking::show_setup()
{
    SetupResult status = status_.show_setup();
    // On any other result the tracker, follower and calls keep their state.
    if (status.kind == SetupStatus::ok) {
        tracker_.reset();
        follower_->reset();
        call_keeper_.channels_forgotten();
    }
    return status;
}

} // namespace tracking
