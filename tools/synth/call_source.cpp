#include "tools/synth/call_source.hpp"

#include <algorithm>

namespace synth {

CallList::CallList(std::vector<Call> calls) : calls_(std::move(calls))
{
    std::stable_sort(calls_.begin(), calls_.end(), [](const Call& a, const Call& b) { return a.start_s < b.start_s; });
}

std::optional<Call> CallList::next()
{
    if (next_ == calls_.size())
        return std::nullopt;
    return calls_[next_++];
}

bool is_control(int lcn, double t_s, int first, const ControlMove& move)
{
    if (!move.moves() || t_s < move.at_s) return lcn == first;
    return lcn == move.to_lcn || (lcn == first && !move.old_to_voice);
}

BusySite::BusySite(int channels, double minutes, std::uint64_t seed, int control_lcn, ControlMove move)
    : channels_(std::clamp(channels, 1, max_channels)), control_lcn_(control_lcn), move_(move), rng_(seed)
{
    site_.site_id = 0x123;
    site_.duration_s = minutes * 60.0;
    talkers_[0] = followed_id;
    for (std::size_t k = 1; k < talkers_.size(); ++k)
        talkers_[k] = 1 + static_cast<int>(rng_.below(0x7FF));
    for (int lcn = 1; lcn <= channels_; ++lcn)
        pending_[lcn] = call_after(lcn, rng_.uniform(0.0, 4.0));
}

Call BusySite::call_after(int lcn, double free_from_s)
{
    Call c;
    c.lcn = lcn;
    c.cmd = 0xEE;
    c.start_s = free_from_s + rng_.uniform(0.5, 8.0);
    c.end_s = c.start_s + rng_.uniform(3.0, 30.0);
    // The followed ID talks a good deal more often than the rest.
    c.id = rng_.below(20) == 0 ? followed_id : talkers_[rng_.below(talkers_.size())];
    c.stat = static_cast<int>(rng_.below(4));
    return c;
}

std::optional<Call> BusySite::next()
{
    // The control channel's calls are drawn and dropped, so the other
    // channels get the same calls whichever LCN the control channel has.
    for (;;) {
        int first = 1;
        for (int lcn = 2; lcn <= channels_; ++lcn)
            if (pending_[lcn].start_s < pending_[first].start_s)
                first = lcn;
        const Call c = pending_[first];
        if (c.start_s >= site_.duration_s)
            return std::nullopt;
        pending_[first] = call_after(first, c.end_s);
        if (is_control(first, c.start_s, control_lcn_, move_))
            continue;
        // The channel the control channel moves to is taken from its call then.
        if (move_.moves() && c.start_s < move_.at_s && c.end_s > move_.at_s
            && is_control(first, move_.at_s, control_lcn_, move_)) {
            Call cut = c;
            cut.end_s = move_.at_s;
            return cut;
        }
        return c;
    }
}

} // namespace synth
