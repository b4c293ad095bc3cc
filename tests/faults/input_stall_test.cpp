// The input stopping dead for longer than a control channel ever pauses, then resuming.
#include "fault_run.hpp"

using namespace faults;

TEST_F(FaultRun, InputStoppingDeadKeepsTheScreenSaysNoSignalAndDecodingResumes)
{
    Site site;
    // The call on LCN 3 is still counting down when the input stops.
    site.call(3, 0x1A3).quiet(2).cut().quiet(2).call(5, 0x2C1).quiet(8);
    auto parts = site.parts();
    // A live slicer's first edge after a silence carries the longest
    // interval a record holds.
    parts[1].insert(parts[1].begin(), capture::make_record(0x7FFF, true));

    std::chrono::steady_clock::duration silent_for{};
    keys.then("start", [] { return true; }, [&] { feed(parts[0]); });
    keys.then("LCN 3 followed", [&] { return all_taken() && line_shows(3, 0x1A3); },
              [&] { EXPECT_FALSE(status_says("(no signal)")) << status_line(); });
    keys.then("no signal", [&] { return status_says("(no signal)"); },
              [&] {
                  silent_for = std::chrono::steady_clock::now() - last_feed_;
                  EXPECT_TRUE(line_shows(3, 0x1A3)) << "the channel line stays through the silence";
                  EXPECT_EQ(screen.text(60, 10, 11), "Radio Tuned");
                  feed(parts[1]);
              });
    keys.then("the call on LCN 5 decoded", [&] { return all_taken() && !status_says("(no signal)"); },
              [&] { keys.type("\x18"); });
    ASSERT_EQ(run(), 0);

    EXPECT_GE(silent_for, std::chrono::seconds(2)) << "no signal is said only after two seconds";
    // One warning for the outage and one when edges come again.
    const auto warnings = events("warning");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(has(warnings[0], "No edges have come in for 2 s")) << warnings[0];
    EXPECT_TRUE(has(warnings[1], "Edges are coming in again.")) << warnings[1];
    // Every grant sent after the silence reached the tracker.
    int grants = 0;
    for (const auto& m : events("msg")) grants += has(m, "\"cmd\":238,\"lcn\":5,\"stat\":2,\"id\":\"2C1\"");
    EXPECT_EQ(grants, 3);
    ASSERT_EQ(events("active").size(), 2u);
    EXPECT_TRUE(has(events("active")[1], "\"lcn\":5,\"id\":\"2C1\""));
    EXPECT_EQ(events("park").size(), 1u) << "LCN 3 fell idle once messages came again";
    EXPECT_EQ(test_support::read_file(options.log), "1A3\n2C1\n");
    EXPECT_TRUE(has(events("end")[0], "\"lost\":0"));
}

TEST_F(FaultRun, SignalWhileCheckingForDataEndsEveryOutput)
{
    options.calls = scratch / "calls.csv";
    keys.then("checking for data", [&] { return screen.row(1).starts_with("Checking for data coming in"); },
              [&] { keys.terminate(); });
    ASSERT_EQ(run(), 0);
    const auto ends = events("end");
    ASSERT_EQ(ends.size(), 1u) << test_support::read_file(scratch / "events.jsonl");
    EXPECT_TRUE(has(ends[0], "\"records\":0")) << ends[0];
    EXPECT_TRUE(fatal.empty()) << fatal;
}

// The run ends while the input is silent, by Ctrl-X or a signal: the input
// has not come back, and the end event is the last line whatever follows it.
struct SilentEnd : FaultRun {
    void end_during_silence(bool by_signal)
    {
        Site site;
        site.call(3, 0x1A3).quiet(2);
        const auto parts = site.parts();
        keys.then("start", [] { return true; }, [&] { feed(parts[0]); });
        keys.then("no signal", [&] { return all_taken() && status_says("(no signal)"); }, [&] {
            if (by_signal) keys.terminate();
            else keys.type("\x18");
        });
        ASSERT_EQ(run(), 0);
        const auto lines = test_support::lines_of(test_support::read_file(scratch / "events.jsonl"));
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(has(lines.back(), "\"ev\":\"end\"")) << lines.back();
        const auto warnings = events("warning");
        ASSERT_EQ(warnings.size(), 1u) << warnings.back();
        EXPECT_TRUE(has(warnings[0], "No edges have come in for 2 s")) << warnings[0];
    }
};

TEST_F(SilentEnd, ByCtrlXSaysNothingAfterTheEnd) { end_during_silence(false); }
TEST_F(SilentEnd, ByASignalSaysNothingAfterTheEnd) { end_during_silence(true); }
