#include "tracking/list_follower.hpp"

#include "console/layout.hpp"
#include "tracking/plain_text.hpp"

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

namespace tracking {

namespace {
// Talkgroups-file priorities come first, then the list's own order, then "any".
constexpr long listed_rank = 1'000'000;
constexpr long any_rank = 2'000'000;
} // namespace

ListFollower::ListFollower(console::TextScreen& screen, EventStream& events, scanner::ScannerLink& link,
                           const scanner::FrequencyTable& freqs, std::optional<std::string> park, FollowRules rules,
                           const TalkgroupTable* talkgroups)
    : Follower(screen, events, link, freqs, 0x800, std::move(park)), rules_(std::move(rules)), talkgroups_(talkgroups)
{
    active_.fill(-1);
}

void ListFollower::set_list(FollowList list)
{
    rules_.follow = std::move(list);
    drop_unwanted();
}

void ListFollower::set_lockout(FollowList list)
{
    rules_.lockout = std::move(list);
    drop_unwanted();
}

void ListFollower::drop_unwanted()
{
    // A call the new rules do not want leaves the scanner; the lines drawn
    // again after the set-up bring the calls that they want.
    if (followed_lcn_ && !rank(current_id_)) {
        current_id_ = -1;
        followed_lcn_ = 0;
        park();
    }
    hold_id_.reset();
}

void ListFollower::reset()
{
    // The set-up forgets every channel without telling which fell idle:
    // only those drawn again count as on the air. The followed call stays,
    // as with one ID.
    for (int n = 1; n <= 32; ++n)
        if (n != followed_lcn_) active_[n] = -1;
}

std::optional<long> ListFollower::rank(int id) const
{
    const Talkgroup* g = talkgroups_ ? talkgroups_->find(id) : nullptr;
    if (rules_.lockout.position(id) >= 0 || rules_.lockout.any || (g && g->lockout)) return std::nullopt;
    if (rules_.lockout.talkgroups && g && g->priority) return std::nullopt;
    const int position = rules_.follow.position(id);
    const bool wanted = position >= 0 || rules_.follow.any || (rules_.follow.talkgroups && g && g->priority);
    if (!wanted) return std::nullopt;
    if (g && g->priority) return *g->priority;
    if (position >= 0) return listed_rank + position;
    return any_rank;
}

void ListFollower::following_step(const decode::ccdat& info)
{
    const int lcn = info.lcn;
    if (lcn < 1 || lcn > 32) return;
    if (active_[lcn] == info.id && followed_lcn_ == lcn) return;   // drawn again after a set-up
    active_[lcn] = info.id;
    since_[lcn] = ++calls_seen_;
    if (followed_lcn_ == lcn) call_ended();   // another ID took the followed call's channel
    const auto r = rank(info.id);
    if (!r || followed_lcn_ == lcn) return;
    if (hold_id_) {
        if (*hold_id_ == info.id) take(lcn);
        return;
    }
    const auto now = followed_lcn_ ? rank(current_id_) : std::nullopt;
    if (!followed_lcn_ || !now || *r < *now) take(lcn);
}

void ListFollower::park_step(std::int16_t lcn)
{
    if (lcn < 1 || lcn > 32) return;
    active_[lcn] = -1;
    if (followed_lcn_ == lcn) call_ended();
}

void ListFollower::tick(std::int64_t now_ms)
{
    now_ms_ = now_ms;
    if (hold_id_ && now_ms >= hold_until_ms_) {
        hold_id_.reset();
        choose_next();
    }
}

bool ListFollower::take(int lcn)
{
    if (!tune(lcn)) return false;
    hold_id_.reset();
    followed_lcn_ = lcn;
    current_id_ = active_[lcn];
    return true;
}

void ListFollower::call_ended()
{
    const int ended = current_id_;
    current_id_ = -1;
    followed_lcn_ = 0;
    if (rules_.hold_ms > 0 && ended >= 0) {
        hold_id_ = ended;
        hold_until_ms_ = now_ms_ + rules_.hold_ms;
        // The reply may already be on the air elsewhere.
        for (int n = 1; n <= 32; ++n)
            if (active_[n] == ended && take(n)) return;
        return;   // the scanner waits where it is
    }
    choose_next();
}

void ListFollower::choose_next()
{
    // Best first; a channel without a frequency is passed over for the next.
    std::vector<std::pair<std::pair<long, std::uint64_t>, int>> ranked;
    for (int n = 1; n <= 32; ++n)
        if (const auto r = active_[n] >= 0 ? rank(active_[n]) : std::nullopt) ranked.push_back({{*r, since_[n]}, n});
    std::sort(ranked.begin(), ranked.end());
    for (const auto& [order, lcn] : ranked)
        if (take(lcn)) return;
    if (cActive() == 'T') park();
}

void ListFollower::draw_panel()
{
    namespace layout = console::layout;
    std::string shown = "Follow: " + rules_.follow.text;
    const std::size_t width = layout::panel_text_width;
    if (shown.size() > width) {
        // Whole items, and how many more: never an item cut in two.
        std::vector<std::string> items;
        std::istringstream in(rules_.follow.text);
        for (std::string item; std::getline(in, item, ',');) items.push_back(trimmed(item));
        for (std::size_t n = items.size(); n-- > 0;) {
            std::string fit = "Follow: ";
            for (std::size_t k = 0; k < n; ++k) fit += (k ? "," : "") + items[k];
            fit += (n ? " +" : "+") + std::to_string(items.size() - n);
            if (fit.size() <= width || n == 0) {
                shown = fit;
                break;
            }
        }
    }
    shown.resize(width, ' ');
    screen_.gotoxy(layout::panel_column, layout::entered_id_row);
    screen_.cprintf("%s", shown.c_str());
    screen_.gotoxy(layout::panel_column, layout::hits_row);
    screen_.cprintf("Hits:");
    draw_hits();
}

} // namespace tracking
