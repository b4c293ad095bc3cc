#include "tools/synth/message_scheduler.hpp"

namespace synth {

void MessageScheduler::update_active(double time_s)
{
    int kept = 0;
    for (int k = 0; k < nactive_; ++k)
        if (active_[k].end_s > time_s)
            active_[kept++] = active_[k];
    nactive_ = kept;
    while (coming_ && coming_->start_s <= time_s) {
        if (coming_->end_s > time_s && nactive_ < max_active)
            active_[nactive_++] = *coming_;
        coming_ = calls_.next();
    }
}

Message MessageScheduler::next(double time_s)
{
    update_active(time_s);
    const unsigned long long slot = slot_++;
    if (slot % static_cast<unsigned>(site_.sysid_every) == 0)
        return Message{sysid_cmd, 0, 0, site_.site_id};
    if (nactive_ == 0)
        return Message{filler_cmd, 0, 0, 0};
    if (turn_ >= static_cast<unsigned>(nactive_))
        turn_ = 0;
    const Call& c = active_[turn_++];
    return Message{c.cmd, c.lcn, c.stat, c.id};
}

} // namespace synth
