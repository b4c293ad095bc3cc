// Several sites in one run: two from one capture, one from each of two
// captures, each site's call log and ID log as a run of it alone writes
// them, the page keying each site by its name, and the configuration's
// tables, errors and --print-config as a user meets them.
#include "support/files.hpp"
#include "support/network.hpp"
#include "support/run_program.hpp"
#include "support/scratch.hpp"
#include "support/tmux_session.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using test_support::read_file;
using test_support::run_shell;
using test_support::write_file;

// The band runs from 850.9425 to 851.1825 MHz, and the two control channels, 851.0125 and
// 851.1125, lie 50 kHz either side of its centre. source_table() spells the same rate and centre
// as TOML, so the two must change together. The leading space lets it be appended straight to a
// command.
const std::string band = " --iq-rate 240000 --center 851.0625";

// Google Test builds a new fixture for each test, so every test generates its own captures, even
// one that then uses a capture of its own.
struct Sites : ::testing::Test {
    test_support::Scratch scratch;

    // ASSERT_EQ returns from the function it stands in, which a constructor does not allow. A
    // fatal failure here also keeps the test body from running on captures that were never made.
    void SetUp() override
    {
        // Two sites 100 kHz apart, four channels each, their calls tracked on every LCN.
        write_file(scratch / "north.dat", "851.0125\n851.0375\n851.0625\n851.0875\n");
        // The file's stem has to be the site's name, because site_table() derives the path as name
        // + ".dat".
        write_file(scratch / "south.dat", "851.1125\n851.1375\n851.1625\n851.1875\n");
        const std::string synth = std::string(EDACS_SYNTH_BIN) + " --minutes 0.3 --cnr 20" + band;
        // One capture with both sites on the air, the second one described by the --second
        // options.
        ASSERT_EQ(run_shell(synth + " --busy 3 --freqs " + scratch / "north.dat --control 851.0125 --second-busy 3 --second-control 851.1125 "
                                    "--second-freqs " + scratch / "south.dat --iq " + scratch / "both.cu8"), 0);
        // The seeds differ between the two separate captures, so that logs swapped between the
        // sites should not compare equal.
        ASSERT_EQ(run_shell(synth + " --busy 3 --seed 5 --freqs " + scratch / "north.dat --control 851.0125 --iq " + scratch / "north.cu8"), 0);
        ASSERT_EQ(run_shell(synth + " --busy 3 --seed 6 --freqs " + scratch / "south.dat --control 851.1125 --iq " + scratch / "south.cu8"), 0);
    }

    // Gives nine lines: a blank one, the [[site]] header and seven keys.
    // AWrongTableIsNamedByFileLineAndKey counts on that number and order, so a key added here
    // shifts the line numbers it expects.
    std::string site_table(const std::string& name, const std::string& control) const
    {
        return "\n[[site]]\nsite = \"" + name + "\"\ncontrol = " + control + "\nfreqs = \"" + scratch / (name + ".dat") +
               "\"\nfollow = \"any\"\nlog = \"" + scratch / (name + ".txt") + "\"\ncalls = \"" + scratch / (name + ".csv") +
               "\"\nscanner = \"none\"\n";
    }
    // Gives five lines, the first blank and the second the [[source]] header; the expected error
    // lines count on this too.
    static std::string source_table(const std::string& file)
    {
        return "\n[[source]]\niq = \"" + file + "\"\niq-rate = 240000\ncenter = 851.0625\n";
    }
    // Returns the exit status. Standard error is appended, which keeps the messages of all a
    // test's runs for its failure output; a test that looks for one run's message must remove
    // stderr.txt first.
    int follow(const std::string& args) const
    {
        return run_shell(std::string(EDACS_FOLLOW_BIN) + " " + args + " 2>>" + scratch / "stderr.txt");
    }
    // A call log without its wall-clock columns, which each run dates from its own start.
    std::string calls_of(const std::string& file) const
    {
        // Keeps what follows the second comma: "a,b,c,d" becomes "c,d". With fewer than two commas
        // the last find gives npos, npos + 1 wraps to 0, and the line is kept whole.
        std::string out;
        for (const std::string& line : test_support::lines_of(read_file(scratch / file)))
            out += line.substr(line.find(',', line.find(',') + 1) + 1) + "\n";
        return out;
    }
};

TEST_F(Sites, EachSiteLogsWhatARunOfItAloneLogs)
{
    struct Case {
        const char* what;
        std::string sources;     // the file's [[source]] tables
        std::string north, south;   // each site's capture, for the run of it alone
    } cases[] = {
        {"two sites in one capture", source_table(scratch / "both.cu8"), scratch / "both.cu8", scratch / "both.cu8"},
        {"a capture each", source_table(scratch / "north.cu8") + source_table(scratch / "south.cu8"), scratch / "north.cu8",
         scratch / "south.cu8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, logs left by the first case could pass for the second one's output.
        for (const char* f : {"north.csv", "north.txt", "south.csv", "south.txt"}) std::filesystem::remove(scratch / f);
        // The top keys come before any table, since in TOML a key after a table header belongs to
        // that table.
        write_file(scratch / "two.toml", "headless = true\nspeed = 0\n" + c.sources + site_table("north", "851.0125") +
                                             site_table("south", "851.1125"));
        ASSERT_EQ(follow("--config " + scratch / "two.toml"), 0) << read_file(scratch / "stderr.txt") << read_file(scratch / "two.toml");
        // Spelling out std::tuple in the first element fixes the type, which lets the second be a
        // plain braced list.
        for (const auto& [name, control, capture] : {std::tuple{"north", "851.0125", c.north}, {"south", "851.1125", c.south}}) {
            SCOPED_TRACE(name);
            const std::string n = name;
            for (const char* f : {"alone.csv", "alone.txt"}) std::filesystem::remove(scratch / f);
            // The options repeat what site_table() and source_table() put in the file. The
            // comparison only means something while both runs follow, log and tune alike.
            ASSERT_EQ(follow("--headless --speed 0 --follow any --scanner none --site " + n + " --iq " + capture + band +
                             " --control " + control + " --freqs " + scratch / (n + ".dat") + " --log " + scratch / "alone.txt --calls " +
                             scratch / "alone.csv"),
                      0);
            // Two empty logs would compare equal, so the site must have logged something first.
            EXPECT_GT(test_support::lines_of(read_file(scratch / (n + ".csv"))).size(), 2u);
            EXPECT_EQ(calls_of(n + ".csv"), calls_of("alone.csv"));
            EXPECT_EQ(read_file(scratch / (n + ".txt")), read_file(scratch / "alone.txt"));
        }
    }
}

// The page keys each site by its name, with its own figures and calls.
TEST_F(Sites, ThePageShowsEachSiteUnderItsName)
{
    // A FIFO keeps the run alive while the page is polled: the feeder writes the capture, then
    // holds the write end open through its sleep, and the program meets no end of file.
    const std::string fifo = scratch / "in.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int port = test_support::free_port();
    write_file(scratch / "two.toml", "headless = true\nspeed = 0\nhttp = \"127.0.0.1:" + std::to_string(port) + "\"\n" +
                                         source_table(fifo) + site_table("north", "851.0125") + site_table("south", "851.1125"));
    // Opening a FIFO for writing blocks until a reader opens it, so the feeder can safely be
    // started before the program.
    test_support::BackgroundProgram feeder("(cat " + scratch / "both.cu8" + "; sleep 60) >" + fifo);
    test_support::BackgroundProgram program(std::string("exec ") + EDACS_FOLLOW_BIN + " --config " + scratch / "two.toml" + " 2>>" +
                                            scratch / "stderr.txt");
    httplib::Client page("127.0.0.1", port);
    nlohmann::json state;
    // Polled for up to 30 seconds. A refused connection, a status other than 200 or a body that
    // does not parse counts as not yet, because the parser is told to return a discarded value
    // instead of throwing.
    const bool both = test_support::wait_until(
        [&] {
            const auto r = page.Get("/api/calls");
            const auto s = page.Get("/api/state");
            if (!r || !s || r->status != 200 || s->status != 200) return false;
            state = nlohmann::json::parse(s->body, nullptr, false);
            const auto calls = nlohmann::json::parse(r->body, nullptr, false);
            if (!state.is_object() || calls.is_discarded()) return false;
            std::set<std::string> named;
            for (const auto& call : calls.is_array() ? calls : calls.value("calls", nlohmann::json::array()))
                named.insert(call.value("site", ""));
            // contains() comes first because operator[] on a missing key would insert a null, and
            // value() throws on a null.
            const auto decoding = [&](const char* key) {
                return state["sites"].contains(key) && state["sites"][key]["figures"].value("messages", 0) > 0;
            };
            return decoding("north") && decoding("south") && named.count("north") && named.count("south");
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(both) << state.dump() << read_file(scratch / "stderr.txt");
    EXPECT_FALSE(state["sites"].contains("local"));
    EXPECT_EQ(state["sites"]["south"]["name"], "south");
}

// The shipped example runs as it stands once its dongle is a capture, and
// what --print-config prints, read back, prints the same.
TEST_F(Sites, TheExampleRunsAndPrintedConfigurationsReadBack)
{
    // regex_replace returns the text unchanged when nothing matches, so these patterns must follow
    // the sample's wording. The second replacement lands where http stood, among the top keys.
    std::string text = read_file(std::string(EDACS_SOURCE_DIR) + "/samples/two-sites.toml");
    text = std::regex_replace(text, std::regex("sdr = \"driver=rtlsdr\""), "iq = \"" + scratch / "wide.cu8\"");
    text = std::regex_replace(text, std::regex("http = \"127.0.0.1:8080\""), "headless = true\nspeed = 0");
    write_file(scratch / "two-sites.toml", text);
    // The example's own band: 2.4 MHz around 851.5, its control channels 851.0125 and 851.9875.
    write_file(scratch / "north.dat", "851.0125\n851.0375\n851.0625\n");
    write_file(scratch / "south.dat", "851.9875\n851.9625\n851.9375\n");
    ASSERT_EQ(run_shell(std::string(EDACS_SYNTH_BIN) + " --minutes 0.2 --iq-rate 2400000 --center 851.5 --busy 2 --control 851.0125 --freqs " +
                        scratch / "north.dat --second-busy 2 --second-control 851.9875 --second-freqs " + scratch / "south.dat --iq " +
                        scratch / "wide.cu8"),
              0);
    // Run from the scratch directory, where the relative names in the example find the tables and
    // leave the logs read below.
    ASSERT_EQ(run_shell("cd " + scratch.dir.string() + " && " + EDACS_FOLLOW_BIN + " --config two-sites.toml 2>>stderr.txt"), 0)
        << read_file(scratch / "stderr.txt");
    for (const char* log : {"north-calls.csv", "south-calls.csv"})
        EXPECT_GT(test_support::lines_of(read_file(scratch / log)).size(), 1u) << log;
    ASSERT_EQ(run_shell("cd " + scratch.dir.string() + " && " + EDACS_FOLLOW_BIN + " --config two-sites.toml --print-config >printed.toml"), 0);
    ASSERT_EQ(run_shell("cd " + scratch.dir.string() + " && " + EDACS_FOLLOW_BIN + " --config printed.toml --print-config >again.toml"), 0);
    const std::string printed = read_file(scratch / "printed.toml");
    // Equality alone would also hold for two empty outputs, hence the checks for a source table
    // and a site name.
    EXPECT_EQ(printed, read_file(scratch / "again.toml"));
    EXPECT_NE(printed.find("[[source]]\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("site = 'south'"), std::string::npos) << printed;
    // One site, no tables: the keys and the command line's, flat.
    ASSERT_EQ(run_shell(std::string(EDACS_FOLLOW_BIN) + " --id 1A3 --audio - --print-config >" + scratch / "one.toml"), 0);
    // An exact match: options left at their defaults are not printed.
    EXPECT_EQ(read_file(scratch / "one.toml"), "# edacs-follow --config: the options in effect\nid = '1A3'\naudio = '-'\n");
}

// The terminal shows one site at a time, and Tab moves to the next one.
TEST_F(Sites, TheTerminalShowsOneSiteAndTabSwitches)
{
    // At the file's own pace, so the run is still on when the keys come.
    write_file(scratch / "two.toml", "speed = 1\n" + source_table(scratch / "both.cu8") + site_table("north", "851.0125") +
                                         site_table("south", "851.1125"));
    // The capture lasts 0.3 minutes, so at speed 1 all the keys must arrive within about 18
    // seconds.
    test_support::TmuxSession tmux(std::string(EDACS_FOLLOW_BIN) + " --config " + scratch / "two.toml", 100, 25);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("IQ 851.0125")) << tmux.screen();
    tmux.key("Tab");
    ASSERT_TRUE(tmux.wait_for("IQ 851.1125")) << tmux.screen();
    EXPECT_EQ(tmux.screen().find("IQ 851.0125"), std::string::npos) << tmux.screen();
    // From the last site, Tab goes round to the first.
    tmux.key("Tab");
    ASSERT_TRUE(tmux.wait_for("IQ 851.0125")) << tmux.screen();
    tmux.key("C-x");
}

TEST_F(Sites, AWrongTableIsNamedByFileLineAndKey)
{
    const std::string top = "headless = true\n";
    struct Case {
        std::string text, said;
    } cases[] = {
        {top + source_table(scratch / "both.cu8") + site_table("north", "851.0125") + "bogus = 1\n", "two.toml:16: unknown key bogus"},
        {top + source_table(scratch / "both.cu8") + site_table("north", "851.0125") + "http = \"127.0.0.1:1\"\n",
         "two.toml:16: http belongs in the top of the file, not in a [[site]] table"},
        {top + source_table(scratch / "both.cu8") + "log = \"x\"\n" + site_table("north", "851.0125"),
         "two.toml:7: log belongs in a [[site]] table, not in a [[source]] table"},
        {top + source_table(scratch / "both.cu8") + source_table(scratch / "north.cu8") + site_table("north", "851.5"),
         "two.toml:13: this site's control channel lies in no [[source]]'s band"},
        {top + source_table(scratch / "both.cu8") + source_table(scratch / "north.cu8") + site_table("north", "851.0125"),
         "two.toml:8: this [[source]] holds no [[site]]'s control channel"},
        {top + source_table(scratch / "both.cu8") + site_table("north", "851.0125") +
             std::regex_replace(site_table("south", "851.1125"), std::regex("south.txt"), "north.txt"),
         "two.toml:17: this site's log " + scratch / "north.txt" + " is the site's at line 8 too"},
        {top + source_table(scratch / "both.cu8") + site_table("north", "851.0125") +
             std::regex_replace(site_table("south", "851.1125"), std::regex("follow = \"any\"\n"), ""),
         "two.toml:17: --headless needs the followed ID"},
    };
    for (const Case& c : cases) {
        write_file(scratch / "two.toml", c.text);
        // follow() appends, and an earlier case's message must not satisfy this one.
        std::filesystem::remove(scratch / "stderr.txt");
        EXPECT_EQ(follow("--config " + scratch / "two.toml"), 2) << c.text;
        const std::string said = read_file(scratch / "stderr.txt");
        EXPECT_NE(said.find(c.said), std::string::npos) << c.text << "\n-> " << said;
    }
}

} // namespace
