// The program itself: options, files, and its one-sentence errors.
#include "support/files.hpp"
#include "support/run_program.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result { int status; std::string err; };

struct EdacsSynth : ::testing::Test {
    test_support::Scratch scratch;
    const std::string dir = scratch.dir.string() + "/";

    Result run(const std::string& args) const
    {
        const std::string cmd = std::string(EDACS_SYNTH_BIN) + " " + args + " >/dev/null 2>" + dir + "synth_err.txt";
        const int status = test_support::run_shell(cmd);
        return {status, test_support::read_file(dir + "synth_err.txt")};
    }
};

} // namespace

TEST_F(EdacsSynth, WritesTheOutputsItIsGivenAndRepeatsItselfForTheSameSeed)
{
    {
        std::ofstream s(dir + "small.scenario");
        s << "site 2B7\nduration 0.3\ncall id=1A3 lcn=5 start=0 end=1\n";
    }
    const std::string common = "--scenario " + dir + "small.scenario --jitter 3 --glitches 10 --gap 0.1:0.01 --seed 9 ";
    ASSERT_EQ(run(common + "--edges " + dir + "a.edge --messages " + dir + "a.jsonl --bits " + dir + "a.bits").status, 0);
    ASSERT_EQ(run(common + "--edges " + dir + "b.edge").status, 0);
    EXPECT_EQ(test_support::read_file(dir + "a.edge"), test_support::read_file(dir + "b.edge"));
    EXPECT_GT(test_support::read_file(dir + "a.edge").size(), 2000u);

    const std::string messages = test_support::read_file(dir + "a.jsonl");
    EXPECT_EQ(messages.rfind("{\"t\":0.000000,\"cmd\":253,\"lcn\":0,\"stat\":0,\"id\":695}\n"
                             "{\"t\":0.000000,\"cmd\":238,\"lcn\":5,\"stat\":0,\"id\":419}\n", 0), 0u) << messages;
    const std::string bits = test_support::read_file(dir + "a.bits");
    EXPECT_EQ(bits.size(), 10u * 289);  // ten frames of 288 bits and a newline
    EXPECT_EQ(bits.substr(0, 48), "010101010101010101010111000100100101010101010101");
}

TEST_F(EdacsSynth, RefusesBadInputWithOneSentence)
{
    {
        std::ofstream s(dir + "bad.scenario");
        s << "site 123\ncall id=1A3 lcn=40 start=0 end=1\n";
    }
    struct Case { std::string args; const char* says; };
    const Case cases[] = {
        {"--edges x", "Give a scenario"},
        {"--busy 5", "Nothing to write"},
        {"--scenario " + dir + "bad.scenario --edges " + dir + "x.edge", "line 2: \"lcn=40\""},
        {"--busy 5 --edges - --messages -", "Only one output"},
        {"--busy 5 --edges " + dir + "x.edge --gap 3", "The gap \"3\" is not START:LENGTH"},
        {"--busy 5 --edges " + dir + "x.edge --ber 2", "The bit error rate must lie"},
        {"--busy 5 --edges /nonexistent/x.edge", "Cannot write /nonexistent/x.edge"},
        {"--busy 5 --iq " + dir + "x.cu8 --freqs /nonexistent/Edacs.dat",
         "Cannot open the frequency table /nonexistent/Edacs.dat (No such file or directory)"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << " said: " << r.err;
    }
}

// A command line that cannot be run is one sentence and status 2, as edacs-follow says it.
TEST_F(EdacsSynth, ABadCommandLineIsOneSentenceAndStatus2)
{
    struct Case { std::string args; std::string says; };
    const Case cases[] = {
        {"--scenario " + dir + "missing --edges x", "edacs-synth: Cannot read the scenario file " + dir +
                                                        "missing (No such file or directory); give its path with --scenario.\n"},
        {"--busy 5 --edges x --frobnicate", "edacs-synth: The following argument was not expected: --frobnicate.\n"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, c.says) << c.args;
    }
}

// The voice carriers come from the table as edacs-follow reads it: a line it
// would not tune gives no carrier and is warned, and the run goes on.
TEST_F(EdacsSynth, ReadsTheFrequencyTableAsTheProgramDoes)
{
    {
        std::ofstream(dir + "Edacs.dat") << "not a frequency\n851.0250\n  851.0500 \r\n851.05\n";
        std::ofstream s(dir + "four.scenario");
        s << "site 2B7\nduration 0.5\n";
        for (int lcn = 1; lcn <= 4; ++lcn) s << "call id=1A" << lcn << " lcn=" << lcn << " start=0 end=1\n";
    }
    const Result r = run("--scenario " + dir + "four.scenario --iq " + dir + "four.cu8 --center 851.03 --control 851.0125 "
                         "--freqs " + dir + "Edacs.dat --calls " + dir + "four.calls");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* lcn : {"1", "4"})
        EXPECT_NE(r.err.find(std::string("so LCN ") + lcn + " is not tuned"), std::string::npos) << r.err;
    const std::string calls = test_support::read_file(dir + "four.calls");
    EXPECT_NE(calls.find("\"lcn\":2,\"start\":0.000000,\"end\":1.000000,\"freq\":\"851.0250\""), std::string::npos) << calls;
    EXPECT_NE(calls.find("\"lcn\":3,\"start\":0.000000,\"end\":1.000000,\"freq\":\"851.0500\""), std::string::npos) << calls;
    EXPECT_EQ(calls.find("\"lcn\":1,"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("\"lcn\":4,"), std::string::npos) << calls;
}

// A shuffled site keeps the file's frequencies on other LCNs, the same for
// the same seed; the table it writes is what its voice carriers use.
TEST_F(EdacsSynth, ShufflesTheLcnOrderWithTheSeedAndWritesTheTableItUses)
{
    {
        std::ofstream t(dir + "Edacs.dat");
        char line[16];
        for (int k = 0; k < 12; ++k) {
            std::snprintf(line, sizeof line, "%.4f\n", 851.0125 + 0.025 * k);
            t << line;
        }
    }
    std::ofstream(dir + "one.scenario") << "site 2B7\nduration 0.3\ncall id=1A3 lcn=4 start=0 end=1\n";
    const std::string common = "--scenario " + dir + "one.scenario --freqs " + dir + "Edacs.dat --shuffle-lcns --iq " +
                               dir + "s.cu8 --iq-rate 960000 --center 851.15 --control 851.0125 --calls " + dir;
    ASSERT_EQ(run(common + "a.calls --seed 4 --write-freqs " + dir + "a.dat").status, 0);
    ASSERT_EQ(run(common + "b.calls --seed 4 --write-freqs " + dir + "b.dat").status, 0);
    ASSERT_EQ(run(common + "c.calls --seed 5 --write-freqs " + dir + "c.dat").status, 0);
    const std::string given = test_support::read_file(dir + "Edacs.dat"), a = test_support::read_file(dir + "a.dat");
    EXPECT_EQ(a, test_support::read_file(dir + "b.dat"));
    EXPECT_NE(a, given);
    EXPECT_NE(a, test_support::read_file(dir + "c.dat"));
    auto sorted_lines = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(sorted_lines(a), sorted_lines(given));
    std::istringstream table(a);
    std::string lcn4;
    for (int k = 0; k < 4; ++k) std::getline(table, lcn4);
    EXPECT_NE(test_support::read_file(dir + "a.calls").find("\"freq\":\"" + lcn4 + "\""), std::string::npos);
    EXPECT_NE(run("--scenario " + dir + "one.scenario --shuffle-lcns --messages " + dir + "m.jsonl").err.find("give them with --freqs"),
              std::string::npos);
}

// The other formats' options: commands outside the known set in about the
// share asked for, every call's message paired with one naming another ID
// on its channel, and the site at half the bit rate.
TEST_F(EdacsSynth, SendsOtherMessageFormatsWhenAsked)
{
    const auto messages = [&](const std::string& options) {
        std::vector<std::array<int, 4>> out;
        EXPECT_EQ(run("--busy 6 --minutes 0.2 --seed 2 --messages " + dir + "m.jsonl " + options).status, 0);
        std::istringstream in(test_support::read_file(dir + "m.jsonl"));
        for (std::string l; std::getline(in, l);) {
            int v[4];
            std::sscanf(l.c_str(), "{\"t\":%*f,\"cmd\":%d,\"lcn\":%d,\"stat\":%d,\"id\":%d}", &v[0], &v[1], &v[2], &v[3]);
            out.push_back({v[0], v[1], v[2], v[3]});
        }
        return out;
    };
    const auto known = [](int cmd) { return cmd == 0xEE || cmd == 0xFC || cmd == 0xFD; };
    const auto plain = messages("");
    EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [&](const auto& m) { return known(m[0]); }));

    const auto unknown = messages("--unknown-commands 0.4");
    const auto odd = std::count_if(unknown.begin(), unknown.end(), [&](const auto& m) { return !known(m[0]); });
    EXPECT_NEAR(static_cast<double>(odd) / static_cast<double>(unknown.size()), 0.4 * 0.9, 0.06);

    const auto paired = messages("--paired-ids");
    int pairs = 0, calls = 0;
    for (std::size_t k = 0; k + 1 < paired.size(); ++k)
        if (paired[k][0] == 0xEE) {
            ++calls;
            if (paired[k + 1][0] == 0xEE && paired[k + 1][1] == paired[k][1] && paired[k + 1][3] != paired[k][3]) {
                ++pairs;
                ++k;
            }
        }
    EXPECT_GT(calls, 100);
    EXPECT_EQ(pairs, calls);

    ASSERT_EQ(run("--busy 2 --minutes 0.05 --bits " + dir + "full.bits").status, 0);
    ASSERT_EQ(run("--busy 2 --minutes 0.05 --bit-rate 4800 --bits " + dir + "half.bits").status, 0);
    EXPECT_NEAR(static_cast<double>(test_support::read_file(dir + "half.bits").size()),
                test_support::read_file(dir + "full.bits").size() / 2.0, 289.0);
}
