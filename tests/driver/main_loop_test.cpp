/*
 * Drives the main loop one pass at a time over a real ring and feed, with a scripted keyboard and
 * a fake set of actions. A test writes records and types keys, calls pass() or run(), then
 * compares which records were taken and which actions were called, in order. Ring, keys and
 * actions are shared by reference, so what a test changes between passes is what the next pass
 * sees.
 */
#include "driver/main_loop.hpp"

#include "capture/record_feed.hpp"
#include "capture/ring_buffer.hpp"
#include "console/keyboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

struct FakeActions : driver::LoopActions {
    capture::RingBuffer* ring = nullptr;
    std::vector<std::uint16_t> taken;
    std::vector<std::string> calls;
    // Never cleared, so each manual() call writes the whole list again; ring must be set before a
    // call that has records to write.
    std::vector<std::uint16_t> written_during_manual;
    bool keep_running = true;
    bool stop_signal = false;

    bool setup_fails = false;
    bool manual() override
    {
        calls.push_back("manual");
        for (auto r : written_during_manual) ring->write(r);  // capture goes on while the ID is typed
        return !setup_fails;
    }
    void shut_down() override { calls.push_back("shut_down"); }
    void take(std::size_t, std::span<const std::uint16_t> rs) override { taken.insert(taken.end(), rs.begin(), rs.end()); }
    // False ends the loop. run() on an empty ring with no key typed depends on this to return.
    bool idle() override { return keep_running; }
    bool termination_requested() override { return stop_signal; }
};

struct Loop : ::testing::Test {
    capture::RingBuffer ring;
    console::ScriptedKeyboard keys;
    capture::RecordFeed feed{ring};
    FakeActions actions;
    // Declared last because it is built from the members above. No interval is passed, and the
    // tests need a typed key to be seen on the very next pass even while records wait.
    driver::MainLoop loop{keys, feed, actions};
    Loop() { actions.ring = &ring; }
    void write(std::initializer_list<std::uint16_t> rs) { for (auto r : rs) ring.write(r); }
};

} // namespace

TEST_F(Loop, OneRecordPerPassInOrder)
{
    write({1, 2, 3});
    loop.pass();
    loop.pass();
    EXPECT_EQ(actions.taken, (std::vector<std::uint16_t>{1, 2}));
    loop.pass();
    loop.pass();  // empty: idle, nothing taken
    EXPECT_EQ(actions.taken, (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_FALSE(loop.done());
}

TEST_F(Loop, CtrlXTakesNoFurtherRecordAndShutsDown)
{
    write({1, 2, 3});
    keys.type("\x18");
    loop.pass();
    EXPECT_TRUE(loop.done());
    EXPECT_TRUE(actions.taken.empty());
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"shut_down"}));
}

TEST_F(Loop, OtherKeysDropTheBacklogThenTakeTheNextRecord)
{
    write({1, 2, 3});
    keys.type("x");
    loop.pass();
    EXPECT_TRUE(actions.taken.empty());
    write({4});
    loop.pass();
    EXPECT_EQ(actions.taken, (std::vector<std::uint16_t>{4}));
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(Loop, MDropsEverythingCapturedWhileTheIdWasTyped)
{
    write({1, 2});
    actions.written_during_manual = {3, 4};
    keys.type("m");
    loop.pass();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"manual"}));
    EXPECT_TRUE(actions.taken.empty());
    // The second M writes 3 and 4 again behind 5, so the drop has to cover records from before and
    // during the entry; the extra pass shows that none is left.
    write({5});
    keys.type("M");
    loop.pass();
    loop.pass();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"manual", "manual"}));
    EXPECT_TRUE(actions.taken.empty());
}

TEST_F(Loop, FailedSetUpAfterMEndsAtOnce)
{
    write({1});
    actions.setup_fails = true;
    keys.type("m");
    loop.pass();
    EXPECT_TRUE(loop.done());
    EXPECT_TRUE(actions.taken.empty());
    // No shut_down follows: a failed manual() ends the loop by itself, unlike Ctrl-X.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"manual"}));
}

TEST_F(Loop, TwoKeysAreTwoPassesEachWithItsRecordStep)
{
    write({1});
    keys.type("ab");
    loop.pass();  // 'a' drops record 1
    write({2});
    loop.pass();  // 'b' drops record 2
    write({3});
    loop.pass();
    EXPECT_EQ(actions.taken, (std::vector<std::uint16_t>{3}));
}

TEST_F(Loop, EndOfInputAndSignalsEndLikeCtrlX)
{
    actions.keep_running = false;
    loop.run();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"shut_down"}));

    FakeActions other;
    other.stop_signal = true;
    driver::MainLoop l2{keys, feed, other};
    // Left unread on purpose: the signal has to win over a record that is ready to take.
    write({9});
    l2.run();
    EXPECT_TRUE(other.taken.empty());
    EXPECT_EQ(other.calls, (std::vector<std::string>{"shut_down"}));
}

TEST(MainLoopKeys, WhileRecordsStreamTheKeyboardIsLookedAtOnceAMillisecondAtMost)
{
    struct Counting : console::ScriptedKeyboard {
        int polls = 0;
        // Counts every look, then defers to the script so typed keys still arrive.
        bool kbhit() override { ++polls; return ScriptedKeyboard::kbhit(); }
    };
    capture::RingBuffer ring;
    capture::RecordFeed feed{ring};
    Counting keys;
    FakeActions actions;
    actions.ring = &ring;
    driver::MainLoop loop{keys, feed, actions, std::chrono::milliseconds(1)};
    for (int k = 0; k < 10000; ++k) ring.write(0x807C);
    const auto start = std::chrono::steady_clock::now();
    while (ring.has_unread()) loop.pass();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(actions.taken.size(), 10000u);
    // The count drops the fraction of a millisecond, and the first look comes at the start. A run
    // of 3.7 ms counts as 3; looks at 0, 1, 2 and 3 ms make 4, within the 5 allowed.
    EXPECT_LE(keys.polls, ms.count() + 2);

    // An empty ring looks at once, so a key is never held up by quiet input.
    keys.type("\x18");
    loop.pass();
    EXPECT_TRUE(loop.done());
}
