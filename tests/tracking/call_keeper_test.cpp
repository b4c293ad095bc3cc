/*
 * Checks how overlapping transmissions on several channels become finished call records, as events
 * on the stream and as lines in a log. A stream clock set by hand supplies the times, so durations
 * come out exact, and the fixture's message helpers drive the tracker. Settings have to be in
 * place before show_setup(), and finish() closes whatever is still open when the run ends.
 */
#include "tracking_fixture.hpp"

namespace {

class MonitoredChain : public TrackingChain {
protected:
    void start(const std::string& calls_file = "")
    {
        write_freqs();
        settings_.call_keeper.enabled = true;
        // With no name given the path stays empty, and the test reads the calls from the event
        // stream alone.
        settings_.call_keeper.calls_path = calls_file.empty() ? "" : dir_ + "/" + calls_file;
        // Stream time counts from this moment, 03:37:35.000 UTC, so at(1.5) is written as
        // 03:37:36.500.
        settings_.call_keeper.run_start_ms = 1798083455000;
        settings_.stream_clock = &clock_;
        settings_.iId = 0x1A3;
        chain().show_setup();
    }
    // Sets an absolute stream time rather than adding to it; the clock stands still until the next
    // at().
    void at(double s) { clock_.ticks = static_cast<std::uint64_t>(s * tracking::StreamClock::ticks_per_second); }
};

} // namespace

TEST_F(MonitoredChain, ACallLastsUntilIdleOrAnotherIdTakesTheChannel)
{
    // Call times are written in local time, so the zone is fixed to make the offset +00:00 on any
    // machine.
    setenv("TZ", "UTC0", 1);
    tzset();
    start("calls.jsonl");
    at(1.0);
    voice(5, 0x1A3);   // followed: the scanner goes to LCN 5
    at(1.5);
    voice(6, 0x0F0);
    at(2.25);
    voice(6, 0x2C1);   // another ID takes LCN 6: 0F0's call ends here
    at(4.0);
    // Channels age by messages, not by time: traffic on LCN 6 alone pushes LCN 5 out while the
    // clock stays at 4.0. The call therefore ends at 4.0, when the channel is declared idle, and
    // lasts 3.000 s from 1.0. The limit of 40 keeps a failure from looping forever.
    for (int i = 0; i < 40 && chain().channels().aid(5) != -1; ++i) voice(6, 0x2C1);   // LCN 5 falls idle
    at(9.0);
    chain().call_keeper().finish();   // the run ends with LCN 6 still busy

    const auto calls = events("call");
    ASSERT_EQ(calls.size(), 3u);
    // Calls come out in the order they end, so 0F0 (1.5 to 2.25) precedes 1A3, which began
    // earlier. The ID 0x0F0 is talkgroup 240, and its bits split 4-4-3 into 1, 14 and 0, hence
    // 01-140.
    EXPECT_EQ(calls[0], "\"ev\":\"call\",\"start\":\"2026-12-24T03:37:36.500+00:00\",\"end\":\"2026-12-24T03:37:37.250+00:00\","
                        "\"duration_s\":0.750,\"site\":null,\"lcn\":6,\"freq\":\"851.0750\",\"id\":\"0F0\",\"afs\":\"01-140\","
                        "\"alias\":null,\"followed\":false,\"file\":null,\"talkgroup\":240}");
    EXPECT_NE(calls[1].find("\"duration_s\":3.000,\"site\":null,\"lcn\":5"), std::string::npos) << calls[1];
    EXPECT_NE(calls[1].find("\"id\":\"1A3\",\"afs\":\"03-043\",\"alias\":null,\"followed\":true"), std::string::npos);
    EXPECT_NE(calls[2].find("\"end\":\"2026-12-24T03:37:44.000+00:00\",\"duration_s\":6.750,\"site\":null,\"lcn\":6"),
              std::string::npos)
        << calls[2];
    // The log has the same lines, in the same order.
    const auto log = test_support::read_file(dir_ + "/calls.jsonl");
    EXPECT_NE(log.find("\"id\":\"0F0\""), std::string::npos);
    EXPECT_LT(log.find("\"id\":\"0F0\""), log.find("\"id\":\"1A3\""));
    EXPECT_LT(log.find("\"id\":\"1A3\""), log.find("\"id\":\"2C1\""));
    EXPECT_NE(chain().call_keeper().end_members().find("{\"id\":\"1A3\",\"calls\":1,\"airtime_s\":3.000,"), std::string::npos);
    unsetenv("TZ");
    tzset();
}

TEST_F(MonitoredChain, OffItChangesNothing)
{
    // The call keeper is not switched on here, yet finish() and end_members() can still be called
    // and yield nothing.
    write_freqs();
    settings_.iId = 0x1A3;
    chain().show_setup();
    voice(5, 0x1A3);
    idle(40);
    chain().call_keeper().finish();
    EXPECT_TRUE(events("call").empty());
    EXPECT_EQ(chain().call_keeper().end_members(), "");
}

TEST_F(MonitoredChain, ANewSetUpNeitherSplitsNorStrandsACall)
{
    start();
    at(1.0);
    voice(5, 0x1A3);
    voice(6, 0x0F0);
    at(2.0);
    chain().show_setup();   // the M key: the tracker forgets both channels
    at(3.0);
    for (int i = 0; i < 140; ++i) voice(5, 0x1A3);   // LCN 5 is drawn again, LCN 6 never
    const auto calls = events("call");
    // LCN 6 is closed with the time of the new set-up, 2.0, although the clock already reads 3.0
    // when the call is given up: 1.0 to 2.0 is 1.000 s.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("\"duration_s\":1.000,\"site\":null,\"lcn\":6"), std::string::npos) << calls[0];
    at(7.0);
    idle(40);
    ASSERT_EQ(events("call").size(), 2u);
    // One call from 1.0 to 7.0, with no break at the set-up in between.
    EXPECT_NE(events("call")[1].find("\"duration_s\":6.000,\"site\":null,\"lcn\":5"), std::string::npos)
        << events("call")[1];
}
