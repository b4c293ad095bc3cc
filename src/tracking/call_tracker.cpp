#include "tracking/call_tracker.hpp"

namespace tracking {

// The clock and the frequency table are held by reference and must outlive the tracker; talkgroups
// may be null, which leaves aliases empty.
CallTracker::CallTracker(const CallClock& clock, const scanner::FrequencyTable& freqs, const TalkgroupTable* talkgroups,
                         AfsSplit split, Sink sink)
    : clock_(clock), freqs_(freqs), talkgroups_(talkgroups), split_(split), sink_(std::move(sink))
{
}

std::string CallTracker::alias_or_afs(int id) const
{
    const std::string alias = talkgroups_ ? talkgroups_->alias(id) : std::string();
    return alias.empty() ? format_afs(id, split_) : alias;
}

namespace {
// 4 x 31 + 7 good messages: the longest a channel is held after its last message.
constexpr int longest_hold = 131;
} // namespace

void CallTracker::forget()
{
    forgotten_ms_ = clock_.now_ms();   // what is not drawn again ended here
    forgotten_t_ = clock_.stream_s();
    messages_since_forget_ = 0;
    lost_ = false;
    for (int n = 1; n <= 32; ++n) forgotten_[n] = open_[n].has_value();
}

void CallTracker::control_lost(double t_s)
{
    forget();
    // The wall clock of that moment: now, less the stream time since.
    forgotten_ms_ -= static_cast<std::int64_t>((clock_.stream_s() - t_s) * 1000.0 + 0.5);
    forgotten_t_ = t_s;
    lost_ = true;
}

void CallTracker::message()
{
    // The first 131 messages after forget only count. The 132nd closes what is still in doubt, and
    // the count then stays at 132, so the sweep runs once per forget.
    if (messages_since_forget_ > longest_hold || ++messages_since_forget_ <= longest_hold) return;
    for (int n = 1; n <= 32; ++n)
        if (forgotten_[n]) ended(n);
}

void CallTracker::heard(int lcn, int id)
{
    // A line the tracker still shows is not drawn again: its assignment is what says the call goes on.
    if (lost_ && lcn >= 1 && lcn <= 32 && forgotten_[lcn] && open_[lcn] && open_[lcn]->id == id) forgotten_[lcn] = false;
}

void CallTracker::started(int lcn, int id, int site)
{
    if (auto opened = open_call(lcn, id, site); opened.closed) sink_(*opened.closed);
}

CallTracker::Opened CallTracker::open_call(int lcn, int id, int site)
{
    Opened out;
    if (lcn < 1 || lcn > 32) return out;
    if (forgotten_[lcn] && open_[lcn] && open_[lcn]->id == id) {
        forgotten_[lcn] = false;   // the same call, drawn again
        return out;
    }
    out.closed = close(lcn);
    out.opened = true;
    CallRecord c;
    c.start_ms = clock_.now_ms();
    c.start_t = clock_.stream_s();
    c.site = site;
    c.lcn = lcn;
    if (const char* f = freqs_.frequency(lcn)) c.freq = f;
    c.hz = freqs_.hz(lcn);
    c.id = id;
    c.afs = format_afs(id, split_);
    // Known from the start, for what names the call while it lasts (the live stream's title).
    if (talkgroups_) c.alias = talkgroups_->alias(id);
    open_[lcn] = std::move(c);
    return out;
}

void CallTracker::followed(int lcn)
{
    if (lcn >= 1 && lcn <= 32 && open_[lcn]) open_[lcn]->followed = true;
}

void CallTracker::recorded(int lcn, const std::string& file)
{
    if (lcn >= 1 && lcn <= 32 && open_[lcn]) open_[lcn]->file = file;
}

void CallTracker::ended(int lcn)
{
    if (auto c = close(lcn)) sink_(*c);
}

std::optional<CallRecord> CallTracker::close(int lcn)
{
    if (lcn < 1 || lcn > 32 || !open_[lcn]) return std::nullopt;
    CallRecord c = std::move(*open_[lcn]);
    open_[lcn].reset();
    c.end_ms = forgotten_[lcn] ? forgotten_ms_ : clock_.now_ms();
    c.end_t = forgotten_[lcn] ? forgotten_t_ : clock_.stream_s();
    if (forgotten_[lcn] && lost_) c.end_reason = "control_lost";
    forgotten_[lcn] = false;
    // The name as the file has it now: it may have been edited during the call.
    if (const Talkgroup* tg = talkgroups_ ? talkgroups_->find(c.id) : nullptr) {
        c.alias = tg->alpha_tag;
        c.description = tg->description;
        c.tag = tg->tag;
        c.group = tg->category;
    } else {
        c.alias.clear();
    }
    recent_.push_front(c);
    if (recent_.size() > recent_kept) recent_.pop_back();
    return c;
}

void CallTracker::finish()
{
    for (int n = 1; n <= 32; ++n) ended(n);
}

} // namespace tracking
