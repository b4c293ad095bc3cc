/*
 * Joins calls of one ID into conversations, driven by the site's events. An active event marks the
 * channel as busy, an inactive or call event frees it, and a finished call is merged into the open
 * conversation of its ID. Finished conversations collect in over_ until close_due sends them to
 * the event stream.
 */
#include "tracking/conversations.hpp"

#include <algorithm>

namespace tracking {

void Conversations::event(const site::SiteEvent& e)
{
    now_t_ = std::max(now_t_, e.t);
    const auto on_air = [&](int lcn) -> int& { return on_air_[static_cast<std::size_t>(std::clamp(lcn, 0, 32))]; };
    if (e.kind == site::EventKind::active) {
        const int id = e.message.id;
        // A call after the gap starts a new conversation: the old one is over,
        // unless a call of it is still on the air on another channel.
        if (const auto it = open_.find(id); it != open_.end() && e.t > it->second.end_t + gap_s_ &&
                                            std::find(on_air_.begin(), on_air_.end(), id + 1) == on_air_.end()) {
            over_.push_back(it->second);
            open_.erase(it);
        }
        // Set after the search above, which would otherwise find this very call. The ID is stored
        // plus one so that ID 0 differs from an idle channel.
        on_air(e.message.lcn) = id + 1;
    } else if (e.kind == site::EventKind::inactive) {
        // Cleared only if this ID still holds the channel, so a late event for the old call leaves
        // a newer one marked.
        if (on_air(e.lcn) == e.id + 1) on_air(e.lcn) = 0;
    } else if (e.kind == site::EventKind::call && e.call) {
        const CallRecord& c = *e.call;
        if (on_air(c.lcn) == c.id + 1) on_air(c.lcn) = 0;
        auto it = open_.find(c.id);
        if (it != open_.end() && c.start_t > it->second.end_t + gap_s_) {
            over_.push_back(it->second);
            open_.erase(it);
            it = open_.end();
        }
        if (it == open_.end()) {
            Conversation fresh;
            fresh.id = c.id;
            fresh.start_ms = c.start_ms;
            fresh.start_t = c.start_t;
            it = open_.emplace(c.id, fresh).first;
        }
        Conversation& v = it->second;
        // Calls arrive as they end, not as they start: 5-9 s and then 3-12 s give a span of 3-12
        // s, with 13 s of airtime.
        v.start_ms = std::min(v.start_ms, c.start_ms);
        v.start_t = std::min(v.start_t, c.start_t);
        v.end_ms = std::max(v.end_ms, c.end_ms);
        v.end_t = std::max(v.end_t, c.end_t);
        v.airtime_s += c.duration_s();
        ++v.calls;
        v.lcns.insert(c.lcn);
        if (!c.alias.empty()) v.alias = c.alias;
    }
}

void Conversations::close_due(double now_t, bool all)
{
    for (auto it = open_.begin(); it != open_.end();) {
        const int id = it->first;
        const bool on_air = std::find(on_air_.begin(), on_air_.end(), id + 1) != on_air_.end();
        // With a last end at 10.0 and a gap of 2.0, it stays open at 12.0 and is over just after.
        if (all || (!on_air && now_t > it->second.end_t + gap_s_)) {
            over_.push_back(it->second);
            it = open_.erase(it);
        } else {
            ++it;
        }
    }
    // Told in the order they began.
    std::sort(over_.begin(), over_.end(), [](const Conversation& a, const Conversation& b) { return a.start_t < b.start_t; });
    // Should these events come back to event(), their kind leaves over_ alone, so the loop can go
    // on.
    for (const Conversation& v : over_) {
        events_.conversation(v.id, v.start_ms, v.end_ms, v.airtime_s, v.calls, std::vector<int>(v.lcns.begin(), v.lcns.end()),
                             v.alias);
        ++told_;
    }
    over_.clear();
}

// Time here is that of the latest event, so without new events nothing falls due.
void Conversations::warnings(std::vector<std::string>&) { close_due(now_t_, false); }

std::string Conversations::finish(std::chrono::steady_clock::time_point)
{
    close_due(now_t_, true);
    return {};
}

} // namespace tracking
