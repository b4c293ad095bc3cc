// The control radio's hunt, record by record in stream time: a fade shorter
// than the hunt time is waited out, then the list is walked a dwell at a
// time, round again, until a sync says where the control channel is.
#include "site/control_rig_hunt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Radio : scanner::TuneListener {
    void tuned(const std::string& freq) override { tunes.push_back(freq); }
    std::vector<std::string> tunes;
};

constexpr double tps = site::ControlRigHunt::ticks_per_second;
std::uint64_t at(double s) { return static_cast<std::uint64_t>(s * tps); }

struct Hunting {
    Radio radio;
    std::vector<site::ControlRigHunt::Move> moves;
    site::ControlRigHunt hunt;
    std::uint64_t syncs = 0;
    explicit Hunting(std::vector<std::string> list)
        : hunt(radio, std::move(list), 3.0, 0.5, [this](const site::ControlRigHunt::Move& m) { moves.push_back(m); })
    {
        hunt.start();
    }
    // Records every 10 ms from `from` to `to` s, a sync every 30 ms when `syncing`.
    void pass(double from, double to, bool syncing)
    {
        for (double t = from; t < to; t += 0.01) {
            if (syncing && static_cast<long>(t * 1000 + 0.5) % 30 == 0) ++syncs;
            hunt.tick(at(t), syncs);
        }
    }
};

} // namespace

TEST(ControlRigHunt, AShortFadeIsWaitedOutThenTheListIsWalkedUntilASyncComes)
{
    Hunting r({"851.0125", "851.1625", "851.3125"});
    EXPECT_EQ(r.radio.tunes, std::vector<std::string>{"851.0125"});
    r.pass(0, 10, true);
    r.pass(10, 12.9, false);   // a fade of 2.9 s
    r.pass(12.9, 20, true);
    EXPECT_EQ(r.radio.tunes.size(), 1u);
    EXPECT_TRUE(r.moves.empty());
    // Lost at 20 s: the others a dwell each from 23 s, round again, found on the third try.
    r.pass(20, 24.2, false);
    EXPECT_EQ(r.radio.tunes, (std::vector<std::string>{"851.0125", "851.1625", "851.3125", "851.0125"}));
    r.pass(24.2, 24.6, false);
    EXPECT_EQ(r.radio.tunes.back(), "851.1625");
    r.pass(24.6, 30, true);
    ASSERT_EQ(r.moves.size(), 1u);
    EXPECT_EQ(r.moves[0].from, "851.0125");
    EXPECT_EQ(r.moves[0].to, "851.1625");
    EXPECT_NEAR(r.moves[0].lost_s, 20.0, 0.04);
    EXPECT_FALSE(r.hunt.hunting());
    EXPECT_EQ(r.radio.tunes.size(), 5u);   // it stays there
}

TEST(ControlRigHunt, SyncBackWhereItWasLostIsNoMoveAndOneFrequencyIsNeverRetuned)
{
    Hunting r({"851.0125", "851.1625"});
    r.pass(0, 5, true);
    r.pass(5, 9.1, false);   // 851.1625 from 8 s, back at 8.5, 851.1625 again at 9, back at 9.5
    r.pass(9.1, 9.4, false);
    EXPECT_EQ(r.radio.tunes.back(), "851.1625");
    r.pass(9.4, 9.6, false);
    EXPECT_EQ(r.radio.tunes.back(), "851.0125");
    r.pass(9.6, 12, true);
    EXPECT_TRUE(r.moves.empty());

    Hunting one({"851.0125"});
    one.pass(0, 2, true);
    one.pass(2, 60, false);
    EXPECT_EQ(one.radio.tunes, std::vector<std::string>{"851.0125"});
}
