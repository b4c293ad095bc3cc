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

bool MessageScheduler::known_command(int cmd)
{
    switch (cmd) {
    case 0xEE: case 0xEC: case 0xF6: case 0xA0: case 0xA1: case filler_cmd: case sysid_cmd: return true;
    default: return false;
    }
}

Message MessageScheduler::next(double time_s)
{
    update_active(time_s);
    if (second_) {
        const Message m = *second_;
        second_.reset();
        return m;
    }
    const unsigned long long slot = slot_++;
    if (slot % static_cast<unsigned>(site_.sysid_every) == 0)
        return Message{sysid_cmd, 0, 0, site_.site_id};
    if (site_.unknown_share > 0 && formats_.uniform() < site_.unknown_share) {
        int cmd;
        do cmd = 0x80 + static_cast<int>(formats_.below(0x80));
        while (known_command(cmd));
        return Message{cmd, 1 + static_cast<int>(formats_.below(31)), static_cast<int>(formats_.below(16)),
                       static_cast<int>(formats_.below(0x800))};
    }
    if (nactive_ == 0)
        return Message{filler_cmd, 0, 0, 0};
    if (turn_ >= static_cast<unsigned>(nactive_))
        turn_ = 0;
    const Call& c = active_[turn_++];
    // A wider address spread over both messages of a slot: the second names the same channel with the rest of it.
    if (site_.paired_ids) second_ = Message{c.cmd, c.lcn, c.stat, (c.id * 5 + 0x2A9) & 0x7FF};
    return Message{c.cmd, c.lcn, c.stat, c.id};
}

} // namespace synth
