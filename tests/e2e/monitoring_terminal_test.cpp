// The monitoring tool in a real terminal: on one larger than 80 x 25 the
// channel lines go on with the name and age of each call and the last calls
// are listed (at 80 x 25 the status screen is as it always was); with a
// follow list, M shows the list and takes a new one.
#include "e2e_support.hpp"
#include "support/tmux_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using test_support::TmuxSession;

namespace {

const char* long_calls = R"(site 2B7
duration 40
call id=1A3 lcn=4 start=0.5 end=40
call id=0F0 lcn=23 start=0.5 end=40
call id=2C1 lcn=5 start=0.5 end=1.5
)";

std::string from(const std::string& row, int column)
{
    return static_cast<int>(row.size()) >= column ? row.substr(column - 1) : std::string();
}

} // namespace

TEST(WideScreen, NamesAgesAndLastCallsBeyondTheStatusScreen)
{
    test_support::Scratch scratch;
    e2e::write_site(scratch, long_calls);
    test_support::write_file(scratch / "tg.csv", "Decimal,AFS,Alpha Tag\n419,03-043,Fire Disp\n240,01-140,EMS\n");
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --edges " +
                       scratch / "edges.bin"),
              0);
    const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --replay " + scratch / "edges.bin" +
                            " --id 1A3 --scanner none --freqs " + scratch / "Edacs.dat" + " --log " +
                            scratch / "ids.txt" + " --talkgroups " + scratch / "tg.csv";
    TmuxSession tmux(cmd, 150, 40);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("2C1  05-081")) << tmux.screen();   // 2C1 has ended: listed with its AFS

    // LCN 4 on row 6, LCN 23 on row 5 in the right column: their names and ages follow.
    EXPECT_EQ(from(tmux.row(1), 82).substr(0, 25), "LCN NAME             TIME");
    EXPECT_EQ(from(tmux.row(6), 82).substr(0, 19), "  4 Fire Disp      ");
    EXPECT_EQ(from(tmux.row(5), 108).substr(0, 19), " 23 EMS            ");
    // The age counts on in real time.
    const std::string age = from(tmux.row(6), 101).substr(0, 6);
    EXPECT_EQ(age.substr(0, 4), "  0:") << age;
    EXPECT_TRUE(TmuxSession::wait_until([&] { return from(tmux.row(6), 101).substr(0, 6) != age; })) << tmux.screen();
    EXPECT_EQ(from(tmux.row(27), 1).substr(0, 10), "LAST CALLS");
    EXPECT_EQ(from(tmux.row(28), 1).substr(0, 41), "STARTED   LCN  ID   AFS     NAME         ");
    EXPECT_EQ(from(tmux.row(29), 9).substr(0, 21), "    5  2C1  05-081   ") << tmux.screen();

    // At 80 x 25 only the status screen, as before; wider again, the extras come back.
    tmux.resize(80, 25);
    ASSERT_TRUE(tmux.wait_gone("LCN NAME")) << tmux.screen();
    EXPECT_EQ(tmux.rows().size(), 25u);
    EXPECT_EQ(tmux.row(6).substr(0, 22), " 4:  1A3  0   EE VOICE");
    EXPECT_EQ(tmux.screen().find("Fire Disp"), std::string::npos);
    tmux.resize(150, 40);
    EXPECT_TRUE(tmux.wait_for("LAST CALLS")) << tmux.screen();
    tmux.key("C-x");
    EXPECT_EQ(tmux.wait_exit(), 0);
}

TEST(FollowListTerminal, MShowsTheListAndTakesANewOne)
{
    test_support::Scratch scratch;
    e2e::write_site(scratch, long_calls);
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --edges " +
                       scratch / "edges.bin"),
              0);
    const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --replay " + scratch / "edges.bin" +
                            " --follow 1A3 --freqs " + scratch / "Edacs.dat" + " --log " + scratch / "ids.txt" +
                            " --scanner none --events " + scratch / "events.jsonl";
    TmuxSession tmux(cmd, 80, 25);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("Radio Tuned")) << tmux.screen();
    EXPECT_EQ(from(tmux.row(7), 60), "Follow: 1A3");
    tmux.key("M");
    ASSERT_TRUE(tmux.wait_for("Follow list: 1A3")) << tmux.screen();
    tmux.type("1A3,xyz");
    tmux.key("Enter");
    // A list that does not parse is refused in a sentence on row 25; the old one stays.
    ASSERT_TRUE(tmux.wait_for(": \"xyz\" is not an ID")) << tmux.screen();
    EXPECT_EQ(from(tmux.row(7), 60), "Follow: 1A3");
    tmux.key("M");
    ASSERT_TRUE(tmux.wait_for("Follow list: 1A3")) << tmux.screen();
    tmux.type("0F0");
    tmux.key("Enter");
    ASSERT_TRUE(TmuxSession::wait_until([&] { return from(tmux.row(7), 60) == "Follow: 0F0"; })) << tmux.screen();
    // 0F0 is on LCN 23: the scanner goes there once its line is drawn again.
    EXPECT_TRUE(TmuxSession::wait_until([&] {
        return test_support::read_file(scratch / "events.jsonl").find("\"ev\":\"tune\",\"lcn\":23") != std::string::npos;
    })) << test_support::read_file(scratch / "events.jsonl");
    tmux.key("C-x");
    EXPECT_EQ(tmux.wait_exit(), 0);
}

// On a 132-column terminal row 25 runs to the last column; a file source
// says so instead of a COM port; a follow list too long for the panel
// shows whole items and how many more. Shrunk below 80 x 25 and grown
// again, the whole screen comes back, what lies beyond 80 columns too.
TEST(WideScreen, RowTwentyFiveTheSourceAndTheFollowListUseTheRoomThereIs)
{
    test_support::Scratch scratch;
    e2e::write_site(scratch, long_calls);
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --edges " +
                                      scratch / "edges.bin"),
              0);
    const std::string edges = scratch / "a-rather-long-folder-name-for-the-edges-of-this-site/edges.bin";
    std::filesystem::create_directories(std::filesystem::path(edges).parent_path());
    std::filesystem::copy_file(scratch / "edges.bin", edges);
    const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --replay " + edges + " --follow 1A3,0F0,03-043,100-10F --scanner none --freqs " +
                            scratch / "Edacs.dat" + " --log " + scratch / "ids.txt";
    TmuxSession tmux(cmd, 132, 30);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("Radio Tuned")) << tmux.screen();
    EXPECT_EQ(from(tmux.row(1), 60).substr(0, 10), "Using file");
    EXPECT_EQ(from(tmux.row(7), 60).substr(0, 14), "Follow: 1A3 +3");
    const auto row25_whole = [&] {
        const std::string r = tmux.row(25);
        return r.size() == 132 && r.find(" | replay " + edges.substr(0, 40)) != std::string::npos;
    };
    EXPECT_TRUE(TmuxSession::wait_until(row25_whole)) << tmux.row(25);

    const std::string sysid = from(tmux.row(1), 42).substr(0, 11);
    EXPECT_EQ(sysid, "SYS ID: 2B7");
    tmux.resize(70, 20);
    ASSERT_TRUE(tmux.wait_for("needs at least 80 x 25")) << tmux.screen();
    tmux.resize(132, 30);
    ASSERT_TRUE(tmux.wait_for("LCN NAME")) << tmux.screen();
    EXPECT_EQ(from(tmux.row(1), 42).substr(0, 11), "SYS ID: 2B7");
    EXPECT_EQ(tmux.row(6).substr(0, 22), " 4:  1A3  0   EE VOICE");
    EXPECT_EQ(from(tmux.row(7), 60).substr(0, 14), "Follow: 1A3 +3");
    EXPECT_TRUE(TmuxSession::wait_until(row25_whole)) << tmux.row(25);
    tmux.key("C-x");
    EXPECT_EQ(tmux.wait_exit(), 0);
}
