// Following a list of talkgroups by priority: a higher-priority call takes
// the scanner at once; when the followed call ends the scanner goes to the
// best followed call still on the air, and parks only when there is none.
// With a hold, the scanner waits on the talkgroup that just ended so that
// its reply is followed before anything else.
#pragma once

#include "tracking/follow_list.hpp"
#include "tracking/follower.hpp"
#include "tracking/talkgroups.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace tracking {

struct FollowRules {
    FollowList follow;
    FollowList lockout;        // never followed; so is an "L" in the priority column
    std::int64_t hold_ms = 0;
};

class ListFollower : public Follower {
public:
    ListFollower(console::TextScreen& screen, EventStream& events, scanner::ScannerLink& link,
                 const scanner::FrequencyTable& freqs, std::optional<std::string> park, FollowRules rules,
                 const TalkgroupTable* talkgroups);

    void following_step(const decode::ccdat& info) override;
    void park_step(std::int16_t lcn) override;
    void tick(std::int64_t now_ms) override;
    void draw_panel() override;
    void reset() override;
    int tuned_lcn() const override { return followed_lcn_; }

    // A new follow list from the M key; the lockouts and hold stay.
    void set_list(FollowList list);
    // New lockouts from the web page; a followed call they name leaves the scanner.
    void set_lockout(FollowList list);
    const FollowRules& rules() const { return rules_; }

    // Smaller is more wanted; nothing for an ID that is not followed.
    std::optional<long> rank(int id) const;
    // The talkgroup held after its call ended, while the hold lasts.
    std::optional<int> held() const { return hold_id_; }

private:
    bool take(int lcn);   // false when the LCN has no frequency
    void call_ended();
    void choose_next();
    void drop_unwanted();   // the best active call, or park

    FollowRules rules_;
    const TalkgroupTable* talkgroups_;
    std::array<int, 33> active_{};          // ID on the air by LCN, -1 idle
    std::array<std::uint64_t, 33> since_{}; // order in which the calls began
    std::uint64_t calls_seen_ = 0;
    int followed_lcn_ = 0;                  // the followed call's LCN, 0 none
    int current_id_ = -1;                   // and its ID
    std::optional<int> hold_id_;
    std::int64_t hold_until_ms_ = 0;
    std::int64_t now_ms_ = 0;
};

} // namespace tracking
