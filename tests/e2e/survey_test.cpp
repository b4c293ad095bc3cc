// The frequency table learned from the air: a generated site whose LCN order
// is not frequency order, piped from the generator into the real binary at
// 2.4 MHz. The table written must give every LCN that carried a call the
// generator's frequency, and invent none; at +-50 ppm too. A first run with
// no table surveys by itself; a wrong table is warned line by line.
#include "e2e_support.hpp"
#include "support/tmux_session.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Minutes of a 2.4 MHz site take a while to make on a loaded machine.
constexpr std::chrono::seconds long_run{280};   // under the test runner's 300

// Ten channels 100 kHz apart from 851.0125 MHz; the control channel is the first frequency.
std::string site_table()
{
    std::string t;
    char line[16];
    for (int k = 0; k < 10; ++k) {
        std::snprintf(line, sizeof line, "%.4f\n", 851.0125 + 0.1 * k);
        t += line;
    }
    return t;
}

// The frequency of each LCN as the table text gives it; comments and LCNs without one left out.
std::map<int, std::string> table_of(const std::string& text)
{
    std::map<int, std::string> out;
    int lcn = 0;
    for (const std::string& line : test_support::lines_of(text)) {
        ++lcn;
        if (!line.empty() && line[0] != '#') out[lcn] = line.substr(0, 8);
    }
    return out;
}

struct Survey : ::testing::Test {
    test_support::Scratch scratch;
    const std::string band = " --iq-rate 2400000 --center 851.5 --control 851.0125";

    // The generator's site piped into edacs-follow; `tag` names this run's files.
    std::string pipeline(const std::string& tag, double minutes, double ppm, int seed, const std::string& follow_options) const
    {
        char site[256];
        std::snprintf(site, sizeof site, " --busy 8 --minutes %g --seed %d --cnr 15 --freq-ppm %g --shuffle-lcns", minutes,
                      seed, ppm);
        return std::string(EDACS_SYNTH_BIN) + site + " --freqs " + scratch / "base.dat" + " --write-freqs " +
               scratch / (tag + ".truth") + " --calls " + scratch / (tag + ".calls") + " --iq -" + band + " | " +
               EDACS_FOLLOW_BIN + " --headless --id 1A3 --scanner none --speed 0 --iq -" + band + " --log " +
               scratch / (tag + ".log") + " --events " + scratch / (tag + ".jsonl") + " " + follow_options + " 2>" +
               scratch / (tag + ".err");
    }
    // The LCNs that carried a voice call.
    std::set<int> called(const std::string& tag) const
    {
        std::set<int> out;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / (tag + ".calls"))))
            out.insert(json::parse(l)["lcn"].get<int>());
        return out;
    }
    std::vector<json> events(const std::string& tag, const std::string& kind) const
    {
        std::vector<json> out;
        for (const auto& l : test_support::lines_of(test_support::read_file(scratch / (tag + ".jsonl")))) {
            json j = json::parse(l);
            if (j["ev"] == kind) out.push_back(j);
        }
        return out;
    }
    void expect_learned(const std::string& tag, const std::string& written) const
    {
        SCOPED_TRACE(tag);
        const auto truth = table_of(test_support::read_file(scratch / (tag + ".truth")));
        const auto learned = table_of(test_support::read_file(written));
        const std::set<int> lcns = called(tag);
        ASSERT_GE(lcns.size(), 6u);
        for (const int lcn : lcns) {
            ASSERT_TRUE(learned.count(lcn)) << "LCN " << lcn << " carried calls but has no frequency\n"
                                            << test_support::read_file(written);
            EXPECT_EQ(learned.at(lcn), truth.at(lcn)) << "LCN " << lcn;
        }
        for (const auto& [lcn, freq] : learned) EXPECT_TRUE(lcns.count(lcn)) << "LCN " << lcn << " invented: " << freq;
        // Each settled LCN told once, as written.
        for (const json& e : events(tag, "survey")) EXPECT_EQ(learned.at(e["lcn"].get<int>()), e["freq"]) << e.dump();
    }
};

} // namespace

// The three runs go side by side: ten minutes with no table at all (the
// first run of a new user, who names no --survey), and shorter ones at
// +-50 ppm with --survey named.
TEST_F(Survey, TheLearnedTableIsTheGeneratorsForEveryLcnThatCarriedACallAtAnyErrorWithinFiftyPpm)
{
    test_support::write_file(scratch / "base.dat", site_table());
    const std::string first = pipeline("first", 10, 0, 3, "--freqs " + scratch / "new.dat");
    const std::string high = pipeline("high", 3, 50, 4, "--freqs " + scratch / "none.dat --survey " + scratch / "high.dat");
    const std::string low = pipeline("low", 3, -50, 5, "--freqs " + scratch / "none.dat --survey " + scratch / "low.dat");
    ASSERT_EQ(test_support::run_shell("(" + first + ") & (" + high + ") & (" + low + ") & wait", long_run), 0);
    for (const char* tag : {"first", "high", "low"})
        ASSERT_FALSE(events(tag, "end").empty()) << tag << ": " << test_support::read_file(scratch / (std::string(tag) + ".err"));

    expect_learned("first", scratch / "new.dat");
    expect_learned("high", scratch / "high.dat");
    expect_learned("low", scratch / "low.dat");
    // The new user is told why the run goes on without a table, and where it goes.
    const std::string err = test_support::read_file(scratch / "first.err");
    EXPECT_NE(err.find("There is no frequency table " + scratch / "new.dat" + " yet"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(scratch / "none.dat"));
    // What is settled is tuned at once, in the run that learns it.
    const auto truth = table_of(test_support::read_file(scratch / "first.truth"));
    const auto tunes = events("first", "tune");
    EXPECT_GT(tunes.size(), 3u);
    for (const json& t : tunes) EXPECT_EQ(t["freq"], truth.at(t["lcn"].get<int>())) << t.dump();

    // The table written is one the program reads as it stands: no line warned.
    const std::string again = pipeline("again", 0.5, 0, 3, "--freqs " + scratch / "new.dat");
    ASSERT_EQ(test_support::run_shell(again), 0) << test_support::read_file(scratch / "again.err");
    EXPECT_TRUE(events("again", "warning").empty()) << test_support::read_file(scratch / "again.err");
}

// A table with two LCNs swapped is checked against the air: each is warned
// once, and the survey's own table has the air's frequencies.
TEST_F(Survey, AGivenTableIsCheckedAgainstTheAir)
{
    test_support::write_file(scratch / "base.dat", site_table());
    // The generator's table for this seed, then the same with LCNs 2 and 3 swapped.
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --busy 10 --minutes 0.01 --seed 6 --shuffle-lcns --freqs " +
                                      scratch / "base.dat" + " --write-freqs " + scratch / "site.dat --messages /dev/null"),
              0);
    auto lines = test_support::lines_of(test_support::read_file(scratch / "site.dat"));
    std::swap(lines[1], lines[2]);
    std::string swapped;
    for (const auto& l : lines) swapped += l + "\n";
    test_support::write_file(scratch / "swapped.dat", swapped);

    ASSERT_EQ(test_support::run_shell(pipeline("check", 3, 0, 6, "--freqs " + scratch / "swapped.dat --survey " +
                                                                      scratch / "learned.dat"),
                                      long_run),
              0)
        << test_support::read_file(scratch / "check.err");
    expect_learned("check", scratch / "learned.dat");
    std::vector<std::string> told;
    for (const json& w : events("check", "warning"))
        if (w["text"].get<std::string>().find("on the air") != std::string::npos) told.push_back(w["text"]);
    ASSERT_EQ(told.size(), 2u) << test_support::read_file(scratch / "check.err");
    const auto truth = table_of(test_support::read_file(scratch / "check.truth"));
    EXPECT_EQ(told[0].find("LCN 2 is on " + truth.at(2) + " MHz on the air, but " + scratch / "swapped.dat" + " gives " +
                           truth.at(3)),
              0u)
        << told[0];
}

// On the terminal the new user sees why the run goes on and how far the
// survey is, on row 25; Ctrl-X writes what it has.
TEST_F(Survey, RowTwentyFiveSaysTheSurveyAndCtrlXWritesTheTable)
{
    test_support::write_file(scratch / "base.dat", e2e::frequency_table(6));
    const std::string narrow = " --iq-rate 240000 --center 851.075 --control 851.0125";
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --busy 6 --minutes 1 --seed 9 --cnr 20 --shuffle-lcns --freqs " +
                                      scratch / "base.dat --iq " + scratch / "site.cu8" + narrow),
              0);
    test_support::TmuxSession tmux("cd " + scratch.dir.string() + " && exec " + EDACS_FOLLOW_BIN + " --id 1A3 --scanner none --iq " +
                                       scratch / "site.cu8" + narrow + " --speed 0 --freqs " + scratch / "new.dat --events " + scratch / "events.jsonl --log " + scratch / "Edacs.txt",
                                   200, 25);
    // The file decodes at once; the run stays on the terminal until Ctrl-X.
    ASSERT_TRUE(tmux.wait_for(" lost (ended) | survey ")) << tmux.screen();
    ASSERT_TRUE(test_support::wait_until([&] { return tmux.row(25).find(" settled") != std::string::npos && tmux.row(25).find("survey 0/") == std::string::npos; },
                           std::chrono::seconds(20)))
        << tmux.row(25);
    EXPECT_NE(test_support::read_file(scratch / "events.jsonl").find("There is no frequency table " + scratch / "new.dat" + " yet"),
              std::string::npos);
    tmux.key("C-x");
    ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(scratch / "new.dat"); }, std::chrono::seconds(10)));
    EXPECT_NE(test_support::read_file(scratch / "new.dat").find("# LCN "), std::string::npos);
}
