/*
 * Steps a radio through a list of frequencies while no new frame sync comes, and leaves it where
 * one does. step() runs when the sync count changes or the due time passes, and each of its ways
 * out sets the next due time.
 */
#include "site/control_rig_hunt.hpp"

#include <cmath>
#include <utility>

namespace site {

ControlRigHunt::ControlRigHunt(scanner::TuneListener& rig, std::vector<std::string> list, double hunt_after_s, double dwell_s,
                               Moved moved)
    : rig_(rig),
      list_(std::move(list)),
      after_ticks_(static_cast<std::uint64_t>(std::llround(hunt_after_s * ticks_per_second))),
      dwell_ticks_(static_cast<std::uint64_t>(std::llround(dwell_s * ticks_per_second))),
      moved_(std::move(moved))
{
    next_due_ = after_ticks_;
}

void ControlRigHunt::start()
{
    if (!list_.empty()) rig_.tuned(list_[0]);
}

void ControlRigHunt::step(std::uint64_t ticks, std::uint64_t syncs)
{
    if (syncs != syncs_seen_) {
        syncs_seen_ = syncs;
        last_sync_ = ticks;
        next_due_ = ticks + after_ticks_;
        if (!hunting_) return;
        hunting_ = false;
        // Back where it was lost: a long fade, not a move.
        if (at_ != lost_at_) moved_({list_[lost_at_], list_[at_], static_cast<double>(lost_ticks_) / ticks_per_second});
        return;
    }
    if (list_.size() < 2) {
        next_due_ = UINT64_MAX;   // nowhere else to look
        return;
    }
    if (!hunting_) {
        // The lost place and time are stored once per hunt, so later steps do not overwrite them.
        hunting_ = true;
        lost_at_ = at_;
        lost_ticks_ = last_sync_;
    }
    retune(ticks);
}

void ControlRigHunt::retune(std::uint64_t ticks)
{
    // Wraps round: with three entries, 2 is followed by 0, so the lost frequency is tried again
    // too.
    at_ = (at_ + 1) % list_.size();
    rig_.tuned(list_[at_]);
    next_due_ = ticks + dwell_ticks_;
}

} // namespace site
