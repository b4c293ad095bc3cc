// The program itself: options, files, and its one-sentence errors.
#include "support/files.hpp"
#include "support/run_program.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>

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
