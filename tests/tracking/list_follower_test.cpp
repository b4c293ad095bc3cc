#include "tracking_fixture.hpp"

#include "tracking/follow_list.hpp"

namespace {

class FollowListChain : public TrackingChain {
protected:
    void follow(const std::string& list, const std::string& lockout = "", double hold_s = 0)
    {
        write_freqs();
        tracking::FollowRules rules;
        rules.follow = *tracking::parse_follow_list(list, {}).list;
        if (!lockout.empty()) rules.lockout = *tracking::parse_follow_list(lockout, {}).list;
        rules.hold_ms = static_cast<std::int64_t>(hold_s * 1000);
        settings_.follow = rules;
        settings_.stream_clock = &clock_;
        chain().show_setup();
    }
    void priorities(const std::string& csv)
    {
        settings_.talkgroups_path = dir_ + "/tg.csv";
        std::ofstream(settings_.talkgroups_path) << csv;
    }
    // Tunes and parks as "lcn" numbers, 0 for a park, in order.
    std::vector<int> moves()
    {
        events_.flush();   // the stream is buffered; the program writes it out when it runs dry
        std::vector<int> out;
        std::ifstream in(dir_ + "/events.jsonl");
        for (std::string l; std::getline(in, l);) {
            if (l.find("\"ev\":\"tune\"") != std::string::npos) out.push_back(std::stoi(l.substr(l.find("\"lcn\":") + 6)));
            if (l.find("\"ev\":\"park\"") != std::string::npos) out.push_back(0);
        }
        return out;
    }
    // Good messages that keep lcns busy, one second of stream time each.
    void keep(std::initializer_list<std::pair<int, int>> calls, int seconds = 1)
    {
        for (int s = 0; s < seconds; ++s)
            for (const auto& [lcn, id] : calls) {
                voice(lcn, id);
                clock_.ticks += static_cast<std::uint64_t>(tracking::StreamClock::ticks_per_second / calls.size());
            }
    }
    // Filler until every channel is idle.
    void quiet()
    {
        for (int i = 0; i < 200; ++i) {
            idle(1);
            clock_.ticks += 1193;
        }
    }
};

} // namespace

TEST_F(FollowListChain, TakesPreemptsReturnsAndParks)
{
    follow("1A4,1A3");   // without priorities the order written ranks them
    keep({{3, 0x1A3}});                    // free: 1A3 on LCN 3 is taken
    keep({{3, 0x1A3}, {5, 0x1A4}});        // 1A4 ranks higher: takes the scanner at once
    keep({{3, 0x1A3}, {5, 0x1A4}, {7, 0x2C1}});   // not on the list: nothing
    for (int i = 0; i < 60 && chain().channels().aid(5) != -1; ++i) keep({{3, 0x1A3}});   // 1A4's call ends
    EXPECT_EQ(chain().follower().tuned_lcn(), 3);   // back to 1A3, still on the air
    quiet();                                          // nothing left: parked
    EXPECT_EQ(moves(), (std::vector<int>{3, 5, 3, 0}));
    EXPECT_EQ(screen_.text(60, 7, 16), "Follow: 1A4,1A3 ");
    EXPECT_EQ(chain().follower().lCount(), 3);
}

TEST_F(FollowListChain, PrioritiesAndLockoutsFromTheTalkgroupsFile)
{
    priorities("Decimal,Alpha Tag,Priority\n419,Fire,2\n420,EMS,1\n421,Works,L\n422,Roads,\n");
    follow("talkgroups,1B0,1B1", "1B1");
    keep({{4, 0x1B0}});                  // listed without a priority: followed
    keep({{4, 0x1B0}, {6, 419}});        // priority 2 beats a plain list entry
    keep({{4, 0x1B0}, {6, 419}, {8, 420}});   // priority 1 beats 2
    keep({{4, 0x1B0}, {6, 419}, {8, 420}, {10, 0x1B1}, {11, 421}, {12, 422}});
    EXPECT_EQ(moves(), (std::vector<int>{4, 6, 8}));
    const auto& f = dynamic_cast<const tracking::ListFollower&>(chain().follower());
    EXPECT_FALSE(f.rank(0x1B1));   // on the list and locked out: locked out wins
    EXPECT_FALSE(f.rank(421));     // L in the priority column
    EXPECT_FALSE(f.rank(422));     // in the file without a priority: not one of "talkgroups"
}

TEST_F(FollowListChain, HoldWaitsForTheReplyBeforeAnythingElse)
{
    follow("1A3,1A4", "", 3.0);
    keep({{3, 0x1A3}});
    for (int i = 0; i < 60 && chain().channels().aid(3) != -1; ++i) keep({{9, 0x1A4}});   // 1A3 ends, 1A4 talks
    EXPECT_EQ(moves(), (std::vector<int>{3}));           // held: not moved to 1A4, not parked
    keep({{9, 0x1A4}, {12, 0x1A3}});                      // the reply on a new channel, within the hold
    EXPECT_EQ(moves(), (std::vector<int>{3, 12}));
    for (int i = 0; i < 60 && chain().channels().aid(12) != -1; ++i) keep({{9, 0x1A4}});
    keep({{9, 0x1A4}}, 4);                                // no reply: after the hold the best active call
    EXPECT_EQ(moves(), (std::vector<int>{3, 12, 9}));
    quiet();
    idle(1);
    clock_.ticks += 4 * static_cast<std::uint64_t>(tracking::StreamClock::ticks_per_second);
    idle(1);
    EXPECT_EQ(moves(), (std::vector<int>{3, 12, 9, 0}));   // parked once the hold has run out
}

TEST_F(FollowListChain, ParkNoneLeavesTheScanner)
{
    settings_.park.reset();
    follow("any");
    keep({{3, 0x111}});
    quiet();
    EXPECT_EQ(moves(), (std::vector<int>{3}));
    EXPECT_EQ(chain().follower().tuned_lcn(), 0);
    EXPECT_EQ(screen_.text(60, 10, 11), std::string(11, ' '));
}
