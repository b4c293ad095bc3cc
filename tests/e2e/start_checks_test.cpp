// What the program refuses before it opens anything for writing: the
// status, the one sentence on standard error, and inputs left untouched.
#include "e2e_support.hpp"
#include "support/tmux_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct StartChecks : ::testing::Test {
    test_support::Scratch scratch;
    const std::string edges = std::string("\x7c\x80\x75\x01", 4);   // two records: the run ends "no data", status 1
    StartChecks()
    {
        test_support::write_file(scratch / "edges.bin", edges);
        test_support::write_file(scratch / "Edacs.dat", e2e::frequency_table(3));
        std::filesystem::create_symlink(scratch / "edges.bin", scratch / "edges.link");
        std::filesystem::create_hard_link(scratch / "edges.bin", scratch / "edges.hard");
        std::filesystem::create_directory(scratch / "dir");
        std::filesystem::create_symlink("/dev/null", scratch / "null.link");
        std::filesystem::create_symlink(scratch / "edges.bin", scratch / "rec.sigmf-meta");
        test_support::write_file(scratch / "token.txt", secret);
    }
    const std::string secret = "user:password\n";
    // Runs from the scratch folder, so relative paths are as the user types them.
    int follow(const std::string& options)
    {
        return test_support::run_shell("cd " + scratch.dir.string() + " && " + EDACS_FOLLOW_BIN + " --headless --id 1A3 " + options +
                        " 2>stderr.txt");
    }
};

} // namespace

TEST_F(StartChecks, RefusedWithOneSentenceAndStatus2BeforeAnythingIsWritten)
{
    const std::string tail = " --freqs Edacs.dat --scanner none";
    struct Case { std::string options; std::string sentence; };
    const Case cases[] = {
        {"--replay edges.bin --record edges.bin --log log.txt" + tail,
         "--record would overwrite the --replay file edges.bin; give --record another file."},
        {"--replay edges.bin --events edges.link --log log.txt" + tail,
         "--events would overwrite the --replay file edges.bin; give --events another file."},
        {"--replay edges.hard --record ./edges.bin --log log.txt" + tail,
         "--record would overwrite the --replay file edges.hard; give --record another file."},
        {"--replay edges.bin --log Edacs.dat" + tail,
         "--log would overwrite the --freqs file Edacs.dat; give --log another file."},
        {"--replay edges.bin --freqs Edacs.dat --scanner edges.bin --log log.txt",
         "--scanner would overwrite the --replay file edges.bin; give --scanner another file."},
        {"--replay edges.bin --events new.txt --log ./new.txt" + tail,
         "--events and --log both name new.txt; give each its own file."},
        {"--replay . --log log.txt" + tail, "--replay . is a directory; give a file."},
        {"--audio dir --log log.txt" + tail, "--audio dir is a directory; give a file."},
        {"--replay edges.bin --log /no/such/dir/x" + tail,
         "Cannot write the ID log /no/such/dir/x (No such file or directory); give a writable file with --log."},
        {"--replay edges.bin --log dir" + tail, "Cannot write the ID log dir (Is a directory); give a writable file with --log."},
        {"--log log.txt --freqs Edacs.dat",
         "The slicer and the scanner both use /dev/ttyS0; give the scanner another port with --scanner DEV (or "
         "--scanner none), or move the slicer with --serial DEV or /COM:n."},
        {"--serial /dev/null --scanner null.link --log log.txt --freqs Edacs.dat",
         "The slicer and the scanner both use /dev/null; give the scanner another port with --scanner DEV (or "
         "--scanner none), or move the slicer with --serial DEV or /COM:n."},
        // Every file read is compared, by device and inode: the IQ file, both
        // files of a SigMF recording, the token and the login.
        {"--iq edges.bin --iq-rate 240000 --center 851 --log edges.link" + tail,
         "--log would overwrite the --iq file edges.bin; give --log another file."},
        {"--iq rec.sigmf-data --events edges.hard --log log.txt" + tail,
         "--events would overwrite the --iq file rec.sigmf-meta; give --events another file."},
        {"--replay edges.bin --http 127.0.0.1:8080 --http-token token.txt --events token.txt --log log.txt" + tail,
         "--events would overwrite the --http-token file token.txt; give --events another file."},
        {"--replay edges.bin --mqtt mqtt://127.0.0.1:1883 --mqtt-auth token.txt --log token.txt" + tail,
         "--log would overwrite the --mqtt-auth file token.txt; give --log another file."},
        {"--replay edges.bin --speed NaN --log log.txt" + tail,
         "--speed takes 0 (as fast as possible) or a positive factor such as 1 or 2.5, not \"NaN\"."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(follow(c.options), 2) << c.options;
        const auto err = test_support::read_file(scratch / "stderr.txt");
        EXPECT_EQ(err.substr(0, err.find('\n')), "edacs-follow: " + c.sentence) << c.options;
        EXPECT_EQ(test_support::read_file(scratch / "edges.bin"), edges) << c.options;
        EXPECT_EQ(test_support::read_file(scratch / "Edacs.dat"), e2e::frequency_table(3)) << c.options;
        EXPECT_EQ(test_support::read_file(scratch / "token.txt"), secret) << c.options;
        EXPECT_FALSE(std::filesystem::exists(scratch / "new.txt")) << c.options;
        EXPECT_FALSE(std::filesystem::exists(scratch / "log.txt")) << c.options;
    }
}

TEST_F(StartChecks, SharedDevicesAndSeparateFilesAreNotRefused)
{
    // Each run passes the checks and ends as a two-record input does.
    const char* cases[] = {
        "--replay edges.bin --events /dev/null --log /dev/null --scanner /dev/null --freqs Edacs.dat",
        "--replay edges.bin --record copy.bin --events events.jsonl --log log.txt --scanner none --freqs Edacs.dat",
    };
    // /dev/null may be named by several options at once, as no data is lost there. The second run
    // gives each output a file of its own.
    for (const char* options : cases) {
        // Status 1 is the ending for input without data; a refusal would be 2. The message is
        // checked as well, so that another failure with status 1 does not pass.
        EXPECT_EQ(follow(options), 1) << options;
        EXPECT_NE(test_support::read_file(scratch / "stderr.txt").find("HEY - no data"), std::string::npos) << options;
    }
}

// A source without a slicer leaves /dev/ttyS0 to the scanner: the README's
// IQ and SDR lines start as they are written, with no --scanner.
TEST_F(StartChecks, SourcesWithoutASlicerLeaveTheDefaultPortToTheScanner)
{
    e2e::write_site(scratch, "site 2B7\nduration 6\ncall id=1A3 lcn=3 start=1 end=4\n", 10);
    const std::string synth = std::string(EDACS_SYNTH_BIN) + " --scenario site.scenario --freqs Edacs.dat --cnr 15 --control 851.0125 ";
    ASSERT_EQ(test_support::run_shell("cd " + scratch.dir.string() + " && " + synth +
                                      "--iq site.sigmf-data --iq-rate 240000 --center 851.1 && " + synth +
                                      "--iq site.cu8 --iq-rate 1024000 --center 851.125"),
              0);
    const std::string in_scratch = "cd " + scratch.dir.string() + " && " + EDACS_FOLLOW_BIN;
    for (const char* line : {" --iq site.sigmf-data --control auto --headless --id 1A3",
                             " --iq site.sigmf-data --control 851.0125 --headless --id 1A3"}) {
        EXPECT_EQ(test_support::run_shell(in_scratch + line + " 2>stderr.txt"), 0) << line;
        EXPECT_EQ(test_support::read_file(scratch / "stderr.txt"), "") << line;
    }
    // The Inputs table's SDR line, on a terminal, through the tests' module answering as an RTL-SDR.
    test_support::TmuxSession tmux("cd " + scratch.dir.string() + " && SOAPY_SDR_PLUGIN_PATH=" EDACS_SOAPY_MODULES
                                   " SOAPY_SDR_ROOT=/nonexistent EDACS_SOAPY_FILE=site.cu8 " EDACS_FOLLOW_BIN
                                   " --sdr driver=rtlsdr --control 851.0125",
                                   80, 25);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("Enter an id")) << tmux.screen();
    tmux.type("1A3");
    tmux.key("Enter");
    EXPECT_TRUE(tmux.wait_for("Radio Tuned")) << tmux.screen();
    tmux.key("C-x");
    EXPECT_EQ(tmux.wait_exit(), 0);
}

// A start that fails later, once the outputs are open, leaves none of the
// files it made that hold nothing (an empty ID log or record file, a call
// log with its header alone), and an input that is not there is said before
// an output of an earlier run is touched.
TEST_F(StartChecks, FailedStartLeavesNoEmptyFilesAndKeepsOlderOnes)
{
    e2e::write_site(scratch, "site 2B7\nduration 4\ncall id=1A3 lcn=3 start=1 end=2\n", 3);
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" +
                                      " --edges " + scratch / "site.bin"),
              0);
    const std::string outputs = " --scanner none --log log.txt --calls calls.csv --record rec.bin --events events.jsonl";
    struct Case { std::string options; int status; bool keeps_all; };
    const Case cases[] = {
        {"--replay site.bin --freqs nowhere.dat", 1, false},             // found missing at the set-up
        {"--replay site.bin --freqs Edacs.dat --talkgroups nowhere.csv", 2, true},
        {"--replay nowhere.bin --freqs Edacs.dat", 2, true},
        {"--iq nowhere.cu8 --iq-rate 240000 --center 851.0125 --freqs Edacs.dat", 2, true},
        {"--replay edges.bin --freqs Edacs.dat", 1, false},              // no data
    };
    const std::string old_log = "0F0\n", old_calls = "start,end\nold,call\n", old_record = "xx", old_events = "{}\n";
    for (const auto& c : cases) {
        for (const char* f : {"log.txt", "calls.csv", "rec.bin", "events.jsonl"}) std::filesystem::remove(scratch / f);
        EXPECT_EQ(follow(c.options + outputs), c.status) << c.options;
        EXPECT_FALSE(std::filesystem::exists(scratch / "log.txt")) << c.options;
        EXPECT_FALSE(std::filesystem::exists(scratch / "calls.csv")) << c.options;
        EXPECT_FALSE(std::filesystem::exists(scratch / "rec.bin")) << c.options;
        // Events once opened say why the start failed, for whoever reads them.
        if (std::filesystem::exists(scratch / "events.jsonl"))
            EXPECT_NE(test_support::read_file(scratch / "events.jsonl").find("\"ev\":\"end\""), std::string::npos) << c.options;
        else
            EXPECT_TRUE(c.keeps_all) << c.options;

        test_support::write_file(scratch / "log.txt", old_log);
        test_support::write_file(scratch / "calls.csv", old_calls);
        test_support::write_file(scratch / "rec.bin", old_record);
        test_support::write_file(scratch / "events.jsonl", old_events);
        EXPECT_EQ(follow(c.options + outputs), c.status) << c.options;
        EXPECT_EQ(test_support::read_file(scratch / "log.txt"), old_log) << c.options;
        EXPECT_EQ(test_support::read_file(scratch / "calls.csv"), old_calls) << c.options;
        if (c.keeps_all) {
            EXPECT_EQ(test_support::read_file(scratch / "rec.bin"), old_record) << c.options;
            EXPECT_EQ(test_support::read_file(scratch / "events.jsonl"), old_events) << c.options;
        }
    }
    // A start that goes through empties an older ID log, as always.
    EXPECT_EQ(follow("--replay site.bin --freqs Edacs.dat" + outputs), 0);
    EXPECT_EQ(test_support::read_file(scratch / "log.txt"), "1A3\n");
}

// The errors for a missing table or talkgroups file name the examples, and
// the talkgroups example, comments and all, loads without a word.
TEST_F(StartChecks, MissingTablesNameTheExamplesAndTheTalkgroupsExampleLoads)
{
    const std::string examples = EDACS_SOURCE_DIR "/samples/";
    e2e::write_site(scratch, "site 2B7\nduration 4\ncall id=1A3 lcn=3 start=1 end=2\n", 3);
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" +
                                      " --edges " + scratch / "site.bin"),
              0);
    struct Case { std::string options; int status; std::string names; };
    const Case cases[] = {
        {"--replay site.bin --freqs nowhere.dat", 1, "(an example is " + examples + "Edacs.dat)."},
        {"--replay site.bin --freqs Edacs.dat --talkgroups nowhere.csv", 2, "(an example is " + examples + "talkgroups.csv)."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(follow(c.options + " --scanner none"), c.status) << c.options;
        const std::string err = test_support::read_file(scratch / "stderr.txt");
        EXPECT_NE(err.find(c.names), std::string::npos) << c.options << ": " << err;
    }
    EXPECT_EQ(follow("--replay site.bin --freqs Edacs.dat --scanner none --talkgroups " + examples +
                     "talkgroups.csv --calls calls.csv"),
              0);
    EXPECT_EQ(test_support::read_file(scratch / "stderr.txt"), "");
    EXPECT_NE(test_support::read_file(scratch / "calls.csv").find("Fire Disp"), std::string::npos);
}
