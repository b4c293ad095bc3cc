// Assignments to LCN 26..31 above the site's channels are the site's
// answers (queued, system busy, ...): status events, counted, shown, never
// a call, a busy channel or a tune. A site of more channels keeps them as channels.
#include "e2e_support.hpp"
#include "support/tmux_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// 1A3 is queued, then talks on LCN 3; 0F0 hears system busy, 2C1 denied.
const char* answering_site = R"(site 2B7
duration 8
call id=1A3 lcn=31 start=1 end=1.5
call id=1A3 lcn=3 start=2 end=4
call id=0F0 lcn=30 start=2.5 end=3
call id=2C1 lcn=29 start=3.5 end=4
call id=2C1 lcn=28 start=5 end=5.5
call id=1A3 lcn=27 start=6 end=6.5
)";

// Returns, for each line of the given kind, the text from the "ev" key up to but not including the
// line's last character, the closing brace. Whatever stands before "ev" is dropped, so expected
// strings need not state it: {"x":1,"ev":"tune","lcn":3} gives "ev":"tune","lcn":3. The match is
// textual, so a space after the colon would hide an event.
std::vector<std::string> events_of(const std::string& text, const std::string& ev)
{
    std::vector<std::string> out;
    for (const auto& l : test_support::lines_of(text))
        if (l.find("\"ev\":\"" + ev + "\"") != std::string::npos) out.push_back(l.substr(l.find("\"ev\""), l.size() - l.find("\"ev\"") - 1));
    return out;
}

} // namespace

TEST(StatusCodes, AnswersAreStatusEventsAndAboveTwentyFiveChannelsStayChannels)
{
    struct Case {
        const char* channels;                 // "" the default 25, else the /NC option
        // The talkgroup is the hex ID in decimal: 1A3 is 256 + 160 + 3 = 419.
        std::vector<std::string> statuses;    // the status events it must give, in order
        // Keep these ascending: the logged LCNs are sorted before the comparison, so call order is
        // not checked, but a doubled LCN still fails.
        std::vector<int> call_lcns;           // the LCNs of the call log, in order
        bool tunes_0f0;                       // the scanner follows 0F0 onto LCN 30
    };
    // The same five high assignments move from statuses to calls as the channel count grows: at
    // 28, LCNs 27 and 28 are channels and 29 to 31 remain answers.
    const Case cases[] = {
        {"",
         {"\"ev\":\"status\",\"code\":\"queued\",\"lcn\":31,\"id\":\"1A3\",\"talkgroup\":419",
          "\"ev\":\"status\",\"code\":\"system busy\",\"lcn\":30,\"id\":\"0F0\",\"talkgroup\":240",
          "\"ev\":\"status\",\"code\":\"denied\",\"lcn\":29,\"id\":\"2C1\",\"talkgroup\":705",
          "\"ev\":\"status\",\"code\":\"convert\",\"lcn\":28,\"id\":\"2C1\",\"talkgroup\":705",
          "\"ev\":\"status\",\"code\":\"call end\",\"lcn\":27,\"id\":\"1A3\",\"talkgroup\":419"},
         {3},
         false},
        {"/NC:31", {}, {3, 27, 28, 29, 30, 31}, true},
        {"/NC:28", {"\"ev\":\"status\",\"code\":\"queued\",\"lcn\":31,\"id\":\"1A3\",\"talkgroup\":419",
                    "\"ev\":\"status\",\"code\":\"system busy\",\"lcn\":30,\"id\":\"0F0\",\"talkgroup\":240",
                    "\"ev\":\"status\",\"code\":\"denied\",\"lcn\":29,\"id\":\"2C1\",\"talkgroup\":705"},
         {3, 27, 28}, false},
    };
    test_support::Scratch scratch;
    e2e::write_site(scratch, answering_site, 30);
    // Generated once and replayed for every case, so only the channel option can make the results
    // differ.
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario --edges " +
                                      scratch / "edges.bin"),
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.channels ? c.channels : "25 channels");
        // Without this, rows left by the previous case could pass for this one's.
        std::filesystem::remove(scratch / "calls.csv");
        const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --headless --replay " + scratch / "edges.bin" +
                                " --speed 0 --id 0F0 --freqs " + scratch / "Edacs.dat --scanner " + scratch / "scanner.bin" +
                                " --log " + scratch / "ids.txt --calls " + scratch / "calls.csv --events " +
                                scratch / "events.jsonl " + c.channels + " 2>" + scratch / "err.txt";
        ASSERT_EQ(test_support::run_shell(cmd), 0) << test_support::read_file(scratch / "err.txt");
        const std::string events = test_support::read_file(scratch / "events.jsonl");
        EXPECT_EQ(events_of(events, "status"), c.statuses);
        std::vector<int> active, logged;
        // The 6 is the length of "lcn": with its quotes and colon; stoi stops at the first
        // character after the digits.
        for (const auto& l : events_of(events, "active")) active.push_back(std::stoi(l.substr(l.find("\"lcn\":") + 6)));
        const auto rows = test_support::lines_of(test_support::read_file(scratch / "calls.csv"));
        // Row 0 is the heading.
        for (std::size_t r = 1; r < rows.size(); ++r) {
            // start,end,duration_s,site,lcn,...
            std::size_t at = 0;
            // Each pass steps just past the next comma, so four passes reach the fifth field: in
            // "a,b,c,d,3," the position goes 2, 4, 6, 8.
            for (int field = 0; field < 4; ++field) at = rows[r].find(',', at) + 1;
            logged.push_back(std::stoi(rows[r].substr(at)));
        }
        std::sort(logged.begin(), logged.end());
        std::sort(active.begin(), active.end());
        EXPECT_EQ(logged, c.call_lcns);
        EXPECT_EQ(active, c.call_lcns) << "a status drawn as a busy channel";
        // 0F0 is assigned only LCN 30, so a tune is expected only where 30 counts as a channel.
        EXPECT_EQ(!events_of(events, "tune").empty(), c.tunes_0f0);
        const auto end = events_of(events, "end");
        // Must stop the test on failure, since end[0] is read next.
        ASSERT_EQ(end.size(), 1u);
        // The end event carries the key only if there was a status; with /NC:31 it must be absent.
        EXPECT_EQ(end[0].find("\"statuses\":") != std::string::npos, !c.statuses.empty()) << end[0];
    }
}

// The wide screen counts them on the last calls' title row.
TEST(StatusCodes, WideScreenCountsThem)
{
    test_support::Scratch scratch;
    e2e::write_site(scratch, R"(site 2B7
duration 40
call id=1A3 lcn=31 start=1 end=1.5
call id=0F0 lcn=31 start=2 end=2.5
call id=0F0 lcn=30 start=3 end=3.5
call id=1A3 lcn=4 start=4 end=40
)");
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario --edges " +
                                      scratch / "edges.bin"),
              0);
    const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --replay " + scratch / "edges.bin" + " --id 1A3 --scanner none --freqs " +
                            scratch / "Edacs.dat --log " + scratch / "ids.txt";
    test_support::TmuxSession tmux(cmd, 150, 40);
    ASSERT_TRUE(tmux.started());
    // LCN 31 is assigned twice, to different IDs, and LCN 30 once, hence 2 and 1: the count is per
    // code, not per ID.
    ASSERT_TRUE(tmux.wait_for("LAST CALLS   queued 2  system busy 1")) << tmux.screen();
    // Checked only after the counts appear, when both LCN 31 assignments have been handled;
    // earlier, a missing channel row would prove nothing.
    EXPECT_EQ(tmux.screen().find("31:"), std::string::npos) << tmux.screen();
}
