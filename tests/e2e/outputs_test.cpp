// What the outputs hold at the end of a run, however it ends: the radios
// parked and back in local mode, and a failing output heard of, counted and
// answered with status 3 while every other output stays complete.
#include "e2e_support.hpp"
#include "support/rigctld_process.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

const std::string park_frame{'\xFE', '\xFE', '\x80', '\xE0', '\x05', '\x00', '\x00', '\x00', '\x10', '\x08', '\xFD'};
const std::string local_frame{'\xFE', '\xFE', '\x80', '\xE0', '\x7F', '\x01', '\xFD'};

// ID 1A3 talks on LCN 3 until just before the file ends, so the last tune
// (the park) comes at the very end.
const char* short_site = R"(site 2B7
duration 6
call id=1A3 lcn=3 start=1 end=5.5
)";

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

double stream_time(const std::string& event_line)
{
    const auto at = event_line.find("\"t\":");
    return at == std::string::npos ? -1 : std::stod(event_line.substr(at + 4));
}

struct Outputs : ::testing::Test {
    test_support::Scratch scratch;

    void make_edges(const std::string& scenario_file)
    {
        test_support::write_file(scratch / "Edacs.dat", e2e::frequency_table(25));
        ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scenario_file + " --edges " +
                           scratch / "edges.bin"),
                  0);
    }
    void make_short_edges()
    {
        test_support::write_file(scratch / "site.scenario", short_site);
        make_edges(scratch / "site.scenario");
    }
    void make_busy_edges() { make_edges(std::string(EDACS_SOURCE_DIR) + "/samples/busy-site.scenario"); }

    // The headless command on the edges, without the events option.
    std::string command(const std::string& speed) const
    {
        return std::string(EDACS_FOLLOW_BIN) + " --headless --replay " + scratch / "edges.bin" + " --speed " +
               speed + " --id 1A3 --freqs " + scratch / "Edacs.dat" + " --scanner " + scratch / "scanner.bin" +
               " --log " + scratch / "Edacs.txt";
    }
    std::string stderr_text() const { return test_support::read_file(scratch / "stderr.txt"); }
    std::string scanner() const { return test_support::read_file(scratch / "scanner.bin"); }
};

// At full speed the file ends a moment after the park: the program waits for
// rigctld to take it, and the local-mode frame is the scanner's last.
TEST_F(Outputs, RadiosAreParkedAtTheEndOfAFullSpeedReplay)
{
    const std::string exe = test_support::on_path("rigctld");
    ASSERT_FALSE(exe.empty()) << "rigctld is not on PATH; scripts/install-deps.sh installs libhamlib-utils.";
    test_support::Rigctld rigctld(exe);
    ASSERT_TRUE(rigctld.accepting()) << "rigctld did not listen on port " << rigctld.port;
    make_short_edges();
    const int status = test_support::run_shell(command("0") + " --rigctl " + rigctld.host_port() + " --events " +
                                scratch / "events.jsonl 2>" + scratch / "stderr.txt");
    EXPECT_EQ(status, 0) << stderr_text();
    EXPECT_EQ(rigctld.frequency(), "810000000") << "the radio was left off the park frequency";
    EXPECT_TRUE(ends_with(scanner(), park_frame + local_frame));
    EXPECT_EQ(test_support::read_file(scratch / "events.jsonl").find("warning"), std::string::npos)
        << test_support::read_file(scratch / "events.jsonl");
}

// A signal mid-run, SIGPIPE sent with kill included, ends the run as Ctrl-X
// does: status 0, the end event, the log written, the scanner in local mode.
TEST_F(Outputs, SignalsEndTheRunCleanly)
{
    make_short_edges();
    for (const int sig : {SIGTERM, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        std::filesystem::remove(scratch / "events.jsonl");
        const std::string cmd = command("1") + " --events " + scratch / "events.jsonl 2>" + scratch / "stderr.txt";
        test_support::BackgroundProgram program("exec " + cmd);
        // Signalled once the call is followed and logged.
        EXPECT_TRUE(test_support::wait_until(
            [&] { return test_support::read_file(scratch / "events.jsonl").find("\"ev\":\"logged\"") != std::string::npos; }));
        EXPECT_EQ(program.stop(sig), 0) << stderr_text();
        const auto lines = test_support::lines_of(test_support::read_file(scratch / "events.jsonl"));
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("\"ev\":\"end\""), std::string::npos) << lines.back();
        EXPECT_EQ(test_support::read_file(scratch / "Edacs.txt"), "1A3\n");
        EXPECT_TRUE(ends_with(scanner(), local_frame));
    }
}

// A tiny file system that fills mid-run, where the test may mount one.
struct TinyDisk {
    std::string dir;
    bool mounted = false;
    explicit TinyDisk(const std::string& where) : dir(where)
    {
        std::filesystem::create_directories(dir);
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~TinyDisk()
    {
        if (mounted) ::umount(dir.c_str());
    }
};

// The events cannot be written: a full disk, /dev/full, standard output
// closed, a reader that leaves after 10 bytes. Each is status 3 with what
// was lost on standard error; the lines on disk are whole; the ID log and
// the scanner are complete.
TEST_F(Outputs, EventsThatCannotBeWrittenEndWithStatus3AndLoseNothingElse)
{
    make_busy_edges();
    TinyDisk disk(scratch / "tiny");
    const std::string tiny_events = disk.mounted ? disk.dir + "/events.jsonl" : "/dev/full";
    struct Case {
        const char* name;
        std::string events;   // the option and any redirection of standard output
        std::string file;     // the events as written, when a file holds them
    };
    const Case cases[] = {
        {"full disk", "--events " + tiny_events, disk.mounted ? tiny_events : ""},
        {"/dev/full", "--events /dev/full", ""},
        {"closed standard output", "--events - >&-", ""},
        {"broken pipe", "--events - | head -c 10 >" + scratch / "head.txt", ""},
    };
    ASSERT_EQ(test_support::run_shell(command("0") + " 2>" + scratch / "stderr.txt"), 0) << stderr_text();
    const std::string log = test_support::read_file(scratch / "Edacs.txt");
    const std::string frames = scanner();
    ASSERT_TRUE(ends_with(frames, local_frame));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(scratch / "scanner.bin");
        std::filesystem::remove(scratch / "Edacs.txt");
        const int status = test_support::run_shell("bash -o pipefail -c '" + command("0") + " 2>" + scratch / "stderr.txt " +
                                    c.events + "'");
        EXPECT_EQ(status, 3) << stderr_text();
        EXPECT_NE(stderr_text().find("edacs-follow: --events "), std::string::npos) << stderr_text();
        EXPECT_NE(stderr_text().find(" lost its last "), std::string::npos) << stderr_text();
        EXPECT_EQ(test_support::read_file(scratch / "Edacs.txt"), log);
        EXPECT_EQ(scanner(), frames);
        if (!c.file.empty()) {
            const std::string text = test_support::read_file(c.file);
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n') << "a line was cut";
            for (const auto& line : test_support::lines_of(text))
                ASSERT_TRUE(line.front() == '{' && line.back() == '}') << line;
        }
    }
}

// A recording that fails is warned about when it fails, not at the end.
TEST_F(Outputs, RecordingThatFailsIsHeardOfAtOnceAndEndsWithStatus3)
{
    make_busy_edges();
    const int status = test_support::run_shell(command("0") + " --record /dev/full --events " + scratch / "events.jsonl 2>" +
                                scratch / "stderr.txt");
    EXPECT_EQ(status, 3) << stderr_text();
    EXPECT_NE(stderr_text().find("edacs-follow: --record /dev/full lost its last "), std::string::npos) << stderr_text();
    double warned_at = -1, ended_at = -1;
    for (const auto& line : test_support::lines_of(test_support::read_file(scratch / "events.jsonl"))) {
        if (line.find("Cannot write /dev/full") != std::string::npos && warned_at < 0) warned_at = stream_time(line);
        if (line.find("\"ev\":\"end\"") != std::string::npos) ended_at = stream_time(line);
    }
    ASSERT_GE(warned_at, 0) << "no warning when the recording failed";
    EXPECT_LT(warned_at, ended_at / 2) << "warned only at the end";

    // On a disk that fills, what is there is the start of the replayed records, whole.
    TinyDisk disk(scratch / "tiny");
    if (!disk.mounted) return;
    const std::string tiny = disk.dir + "/rec.bin";
    EXPECT_EQ(test_support::run_shell(command("0") + " --record " + tiny + " 2>" + scratch / "stderr.txt"), 3) << stderr_text();
    const std::string recorded = test_support::read_file(tiny);
    const std::string replayed = test_support::read_file(scratch / "edges.bin");
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.size() % 2, 0u) << "half a record at the end";
    EXPECT_EQ(replayed.compare(0, recorded.size(), recorded), 0);
}

// An ID log that cannot take its lines is one warning while it happens, and
// the IDs it never got are counted at the end with status 3.
TEST_F(Outputs, IdLogThatFailsIsCountedAtTheEndAndEndsWithStatus3)
{
    make_busy_edges();
    const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --headless --replay " + scratch / "edges.bin" +
                            " --speed 0 --id 1A3 --freqs " + scratch / "Edacs.dat --scanner " + scratch / "scanner.bin";
    ASSERT_EQ(test_support::run_shell(cmd + " --log " + scratch / "Edacs.txt"), 0);
    const auto ids = test_support::lines_of(test_support::read_file(scratch / "Edacs.txt")).size();
    ASSERT_GT(ids, 1u);
    const std::string frames = scanner();
    std::filesystem::remove(scratch / "scanner.bin");

    EXPECT_EQ(test_support::run_shell(cmd + " --log /dev/full 2>" + scratch / "stderr.txt"), 3) << stderr_text();
    const auto lines = test_support::lines_of(stderr_text());
    ASSERT_EQ(lines.size(), 2u) << stderr_text();
    EXPECT_NE(lines[0].find("Cannot write the ID log /dev/full (No space left on device)"), std::string::npos);
    EXPECT_EQ(lines[1], "edacs-follow: --log /dev/full lost " + std::to_string(ids) + " IDs (No space left on device).");
    EXPECT_EQ(scanner(), frames);   // following went on
}

} // namespace

// A closed standard output is not the next file's number: what was to be
// written there fails there, warned and counted (status 3), and the other
// files stay whole.
TEST_F(Outputs, ClosedStandardOutputIsNoFilesNumber)
{
    make_short_edges();
    ASSERT_EQ(test_support::run_shell(std::string(EDACS_SYNTH_BIN) + " --scenario " + scratch / "site.scenario" + " --freqs " +
                                      scratch / "Edacs.dat --iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125"),
              0);
    const std::string iq = " --iq " + scratch / "site.cu8 --iq-rate 240000 --center 851.1 --control 851.0125 ";
    struct Case {
        std::string options;
        int status;
        const char* says;   // "" for a clean run
    };
    const Case cases[] = {
        {iq + "--voice - --events " + scratch / "events.jsonl >&-", 3, "--voice - lost the call audio from its failure on ("},
        {iq + "--voice - --events " + scratch / "events.jsonl 1</dev/null", 3, "--voice - lost the call audio from its failure on ("},
        {iq + "--events " + scratch / "events.jsonl --summary >&-", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::filesystem::remove(scratch / "events.jsonl");
        const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --headless --id 1A3 --freqs " + scratch / "Edacs.dat" +
                                " --scanner none --log " + scratch / "ids.txt" + c.options + " 2>" + scratch / "err.txt";
        EXPECT_EQ(test_support::run_shell(cmd), c.status);
        const std::string err = test_support::read_file(scratch / "err.txt");
        if (*c.says) EXPECT_NE(err.find(std::string("edacs-follow: ") + c.says), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        // The events file holds JSON lines and nothing else.
        const auto lines = test_support::lines_of(test_support::read_file(scratch / "events.jsonl"));
        EXPECT_FALSE(lines.empty());
        for (const auto& l : lines) ASSERT_TRUE(l.starts_with("{\"t\":") && l.ends_with("}")) << l.substr(0, 80);
    }
}
