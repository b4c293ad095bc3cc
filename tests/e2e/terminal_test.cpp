// edacs-follow in a real terminal at real-time pace: what the user sees from
// start-up to Ctrl-X, the new-ID key, the no-data exit, and the termination
// signals, each time checking that the terminal, the ID log and the scanner
// are left in order.
#include "e2e_support.hpp"
#include "support/tmux_session.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using test_support::TmuxSession;

namespace {

using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

const Bytes remote_frame{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x02, 0xFD};
const Bytes local_frame{0xFE, 0xFE, 0x80, 0xE0, 0x7F, 0x01, 0xFD};
const Bytes park_frame{0xFE, 0xFE, 0x80, 0xE0, 0x05, 0x00, 0x00, 0x00, 0x10, 0x08, 0xFD};

// The frequency-set frame of LCN n in e2e::frequency_table.
Bytes tune_frame(int lcn)
{
    const int f = 8510125 + (lcn - 1) * 250;   // 100 Hz units
    auto bcd = [](int two) { return static_cast<unsigned char>((two / 10) << 4 | (two % 10)); };
    return {0xFE, 0xFE, 0x80, 0xE0, 0x05, 0x00, bcd(f % 100), bcd(f / 100 % 100), bcd(f / 10000 % 100),
            bcd(f / 1000000), 0xFD};
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bool ends_with(const Bytes& b, const Bytes& tail)
{
    return b.size() >= tail.size() && std::equal(tail.begin(), tail.end(), b.end() - tail.size());
}

bool starts_with(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// Row y from column x on, as the pane shows it.
std::string at(const TmuxSession& s, int x, int y)
{
    const std::string r = s.row(y);
    return static_cast<int>(r.size()) >= x ? r.substr(x - 1) : std::string();
}

// Each run: an edge file generated from a scenario, fed to edacs-follow in an
// 80 x 25 pane through a gate, so the start-up wait can be seen and the
// pane's output recorded before the first record arrives.
struct TerminalRun : ::testing::Test {
    test_support::Scratch scratch;
    std::unique_ptr<TmuxSession> tmux;

    void make_site(const std::string& scenario)
    {
        e2e::generate(scratch, scenario, "--edges " + scratch / "edges.bin");
    }

    // The program's exit status is the pane command's; stty shows the line
    // discipline it left behind.
    void start(const std::string& edges, const std::string& options = "")
    {
        const std::string follow = "echo $$ > " + TmuxSession::quote(scratch / "pid") + "; exec " +
                                   std::string(EDACS_FOLLOW_BIN) + " --replay - --speed 1 --freqs " +
                                   scratch / "Edacs.dat" + " --scanner " + scratch / "scanner.bin" + " --log " +
                                   scratch / "Edacs.txt " + options;
        const std::string gate = TmuxSession::quote(scratch / "go");
        const std::string cmd = "echo before-run; (while [ ! -e " + gate + " ]; do sleep 0.02; done; exec cat " +
                                TmuxSession::quote(edges) + ") | sh -c " + TmuxSession::quote(follow) +
                                "; rc=$?; echo ended-with-$rc; stty -a; exit $rc";
        tmux = std::make_unique<TmuxSession>(cmd, 80, 25);
        ASSERT_TRUE(tmux->started()) << "tmux could not start a session";
    }

    // Waits in the start-up check until the records are let through.
    void open_gate()
    {
        ASSERT_TRUE(tmux->wait_for("If program just sits here")) << tmux->screen();
        tmux->record_output(scratch / "output.raw");
        test_support::write_file(scratch / "go", "");
    }

    int pid() const { return std::stoi(test_support::read_file(scratch / "pid")); }
    Bytes scanner_bytes() const
    {
        const auto s = test_support::read_file(scratch / "scanner.bin");
        return Bytes(s.begin(), s.end());
    }

    // The same edges headless and as fast as they go: the log and scanner
    // bytes a run cut short must be the beginning of.
    struct Headless { std::string log; Bytes scanner; };
    Headless headless(const std::string& id)
    {
        const std::string cmd = std::string(EDACS_FOLLOW_BIN) + " --replay " + scratch / "edges.bin" +
                                " --headless --id " + id + " --freqs " + scratch / "Edacs.dat" + " --scanner " +
                                scratch / "headless-scanner.bin" + " --log " + scratch / "headless-log.txt";
        EXPECT_EQ(test_support::run_shell(cmd), 0) << cmd;
        const auto s = test_support::read_file(scratch / "headless-scanner.bin");
        return {test_support::read_file(scratch / "headless-log.txt"), Bytes(s.begin(), s.end())};
    }

    // A run ended early wrote the beginning of what the whole run writes,
    // in whole log lines, none doubled, and left the scanner in local mode.
    // With `decoded`, the lines on screen when it was ended (1A3 on LCN 3,
    // 0F0, 2C1) had been logged and 1A3 tuned.
    void expect_cut_short(const Headless& full, bool decoded)
    {
        const std::string log = test_support::read_file(scratch / "Edacs.txt");
        EXPECT_EQ(full.log.substr(0, log.size()), log) << "not the beginning of the whole run's log";
        EXPECT_EQ(log.size() % 4, 0u) << log;   // whole "%03X\n" lines only
        if (decoded) {
            EXPECT_GE(log.size(), 12u) << "the lines already drawn are not all logged: " << log;
        }

        ASSERT_TRUE(ends_with(full.scanner, local_frame));
        const Bytes full_frames(full.scanner.begin(), full.scanner.end() - local_frame.size());
        const Bytes sent = scanner_bytes();
        ASSERT_TRUE(ends_with(sent, local_frame)) << "scanner not left in local mode";
        const Bytes frames(sent.begin(), sent.end() - local_frame.size());
        EXPECT_TRUE(frames.size() <= full_frames.size() &&
                    std::equal(frames.begin(), frames.end(), full_frames.begin()))
            << "scanner frames differ from the whole run's";
        const Bytes tuned = concat({remote_frame, tune_frame(3)});
        if (decoded) {
            EXPECT_TRUE(frames.size() >= tuned.size() && std::equal(tuned.begin(), tuned.end(), frames.begin()));
        }
    }

    // After the program: its screen gone with the alternate screen, and the
    // line discipline back to canonical input with echo and signals.
    void expect_terminal_given_back()
    {
        ASSERT_TRUE(tmux->wait_for("speed ")) << tmux->screen();   // stty -a's first line
        const std::string shown = tmux->scrollback();
        EXPECT_NE(shown.find("before-run"), std::string::npos) << shown;
        for (const char* gone : {"Connect Ports:", "LCN  ID  ST", "If program just sits here"})
            EXPECT_EQ(shown.find(gone), std::string::npos) << gone << " left on the terminal:\n" << shown;
        EXPECT_TRUE(test_support::line_flags_not_restored(shown).empty()) << "line discipline not restored:\n" << shown;
    }
};

// 1A3 is followed on LCN 3 and parks; after the M key 2C1 is followed on LCN 12.
const char* two_calls_site = R"(site 2B7
duration 9
call id=1A3 lcn=3 start=0.5 end=2 stat=2
call id=0F0 lcn=4 start=0.5 end=2.5
call id=2C1 lcn=12 start=6 end=7.5
)";

} // namespace

TEST_F(TerminalRun, StartUpPromptStatusScreenNewIdAndCtrlX)
{
    make_site(two_calls_site);
    start(scratch / "edges.bin");

    // The start-up check waits for records with its two lines standing.
    ASSERT_TRUE(tmux->wait_for("If program just sits here")) << tmux->screen();
    EXPECT_EQ(tmux->row(1), "Checking for data coming in on COM1...");
    EXPECT_EQ(tmux->row(2), "If program just sits here press any key to exit...");
    open_gate();

    ASSERT_TRUE(tmux->wait_for("Enter an id :")) << tmux->screen();
    EXPECT_EQ(tmux->row(6), std::string(14, ' ') + "Connect Ports:");
    EXPECT_EQ(tmux->row(8), std::string(23, ' ') + "Com1:  Pro 2006 / Optoscan 456");
    EXPECT_EQ(tmux->row(9), std::string(23, ' ') + "Com2:  Data Slicer");
    EXPECT_EQ(tmux->row(15), std::string(14, ' ') + "Enter an id :");
    // Shown for a moment only, between the records arriving and the prompt.
    const std::string raw = test_support::read_file(scratch / "output.raw");
    const auto works = raw.find("Interface seems to work properly...");
    EXPECT_NE(works, std::string::npos) << raw;
    EXPECT_LT(works, raw.find("Connect Ports:")) << raw;

    tmux->type("1a3");
    ASSERT_TRUE(tmux->wait_row(15, std::string(14, ' ') + "Enter an id : 1a3")) << tmux->screen();
    tmux->key("Enter");

    ASSERT_TRUE(tmux->wait_for("Entered Id: 1A3")) << tmux->screen();
    EXPECT_TRUE(starts_with(tmux->row(1), "LCN  ID  ST    COMMAND")) << tmux->screen();
    EXPECT_TRUE(starts_with(at(*tmux, 60, 1), "Using pipe")) << tmux->screen();   // edge records from a pipe: no COM port
    EXPECT_TRUE(starts_with(tmux->row(2), "--- ---- ---  ---------")) << tmux->screen();
    EXPECT_EQ(at(*tmux, 60, 2), "# channels: 25");
    EXPECT_EQ(at(*tmux, 60, 4), "New Id:  M key");
    EXPECT_EQ(at(*tmux, 60, 5), "Exit:  Ctrl-X");
    EXPECT_EQ(at(*tmux, 60, 7), "Entered Id: 1A3");

    // The call comes: its line, the tuning and the hit.
    ASSERT_TRUE(tmux->wait_row(5, " 3:  1A3  2   EE VOICE" + std::string(37, ' ') + "Exit:  Ctrl-X"))
        << tmux->screen();
    ASSERT_TRUE(tmux->wait_for("Radio Tuned")) << tmux->screen();
    EXPECT_EQ(at(*tmux, 60, 10), "Radio Tuned");
    EXPECT_EQ(at(*tmux, 60, 8), "Hits:         1");
    EXPECT_TRUE(tmux->wait_row(6, " 4:  0F0  0   EE VOICE" + std::string(37, ' ') + "---------------"))
        << tmux->screen();
    EXPECT_EQ(at(*tmux, 42, 1).substr(0, 11), "SYS ID: 2B7");

    // It goes: the label stays, "Radio Tuned" is erased.
    ASSERT_TRUE(tmux->wait_row(5, " 3:" + std::string(56, ' ') + "Exit:  Ctrl-X")) << tmux->screen();
    EXPECT_TRUE(tmux->wait_gone("Radio Tuned")) << tmux->screen();

    tmux->type("M");
    ASSERT_TRUE(tmux->wait_for("Slicer Unit")) << tmux->screen();
    EXPECT_EQ(tmux->row(7), std::string(14, ' ') + "Connect Ports:        Com1 .. Pro 2006 / Optoscan 456");
    EXPECT_EQ(tmux->row(9), std::string(36, ' ') + "Com2 .. Slicer Unit");
    EXPECT_EQ(tmux->row(15), std::string(14, ' ') + "Enter an id :");
    tmux->type("2c1");
    tmux->key("Enter");
    ASSERT_TRUE(tmux->wait_for("Entered Id: 2C1")) << tmux->screen();
    EXPECT_EQ(at(*tmux, 60, 8), "Hits:         0");
    EXPECT_EQ(tmux->row(5), std::string(59, ' ') + "Exit:  Ctrl-X");   // the screen was rebuilt

    // The new ID is followed: the scanner was parked, so it is free.
    ASSERT_TRUE(tmux->wait_row(14, "12:  2C1  0   EE VOICE")) << tmux->screen();
    ASSERT_TRUE(tmux->wait_for("Radio Tuned")) << tmux->screen();
    EXPECT_EQ(at(*tmux, 60, 8), "Hits:         1");
    ASSERT_TRUE(tmux->wait_row(14, "12:")) << tmux->screen();

    tmux->key("C-x");
    EXPECT_EQ(tmux->wait_exit(), 0) << tmux->screen();
    expect_terminal_given_back();

    // The log is emptied at start only, so it holds the whole run.
    EXPECT_EQ(test_support::read_file(scratch / "Edacs.txt"), "1A3\n0F0\n2C1\n");
    // M: local and remote, then the set-up's own remote.
    EXPECT_EQ(scanner_bytes(), concat({remote_frame, tune_frame(3), park_frame, local_frame, remote_frame,
                                       remote_frame, tune_frame(12), park_frame, local_frame}));
}

TEST_F(TerminalRun, PromptRefusesAnIdAbove7FFAndCtrlXThereEndsTheRun)
{
    make_site(two_calls_site);
    start(scratch / "edges.bin");
    open_gate();
    ASSERT_TRUE(tmux->wait_for("Enter an id :")) << tmux->screen();
    tmux->type("800");
    tmux->key("Enter");
    ASSERT_TRUE(tmux->wait_for("An ID is one to three hex digits, 000 to 7FF.")) << tmux->screen();
    EXPECT_EQ(tmux->row(17), std::string(14, ' ') + "An ID is one to three hex digits, 000 to 7FF.");
    EXPECT_EQ(tmux->row(15), std::string(14, ' ') + "Enter an id :");   // asked again, the old entry blanked

    tmux->key("C-x");
    EXPECT_EQ(tmux->wait_exit(), 0) << tmux->screen();
    expect_terminal_given_back();
    EXPECT_EQ(scanner_bytes(), Bytes{});   // nothing was set up
}

TEST_F(TerminalRun, NoDataEndsWithStatus1AndTheSentenceAfterTheTerminal)
{
    test_support::write_file(scratch / "Edacs.dat", e2e::frequency_table(25));
    test_support::write_file(scratch / "two.bin", std::string("\x7c\x80\x75\x01", 4));   // two records only
    start(scratch / "two.bin");
    open_gate();
    EXPECT_EQ(tmux->wait_exit(), 1) << tmux->screen();
    expect_terminal_given_back();

    const std::string sentence = "HEY - no data seems to be coming in over your interface.";
    EXPECT_NE(test_support::read_file(scratch / "output.raw").find(sentence), std::string::npos);
    // Repeated on standard error once the terminal is back, so it stays readable.
    const std::string shown = tmux->scrollback();
    const auto repeated = shown.find("edacs-follow: " + sentence);
    EXPECT_NE(repeated, std::string::npos) << shown;
    EXPECT_LT(shown.find("before-run"), repeated) << shown;
    EXPECT_LT(repeated, shown.find("ended-with-1")) << shown;
    EXPECT_EQ(scanner_bytes(), Bytes{});   // the scanner was never set up
}

namespace {

// Calls all through the run, so a signal lands while records are decoded.
const char* busy_site = R"(site 2B7
duration 6
call id=1A3 lcn=3 start=0.3 end=1.5
call id=0F0 lcn=4 start=0.3 end=5
call id=2C1 lcn=5 start=1 end=3
call id=3FF lcn=6 start=2 end=4
call id=155 lcn=7 start=3 end=5.5
)";

struct Ending {
    const char* name;
    int signal;   // 0: the Ctrl-C key
    bool at_prompt;
};

} // namespace

// Every termination signal ends the run the way Ctrl-X does, at the ID prompt
// and in the main loop: status 0, the terminal given back, every log line
// whole and none lost or doubled, the scanner back in local mode.
TEST_F(TerminalRun, TerminationSignalsEndTheRunLikeCtrlX)
{
    make_site(busy_site);
    const Headless full = headless("1A3");

    const Ending endings[] = {
        {"SIGTERM at the prompt", SIGTERM, true}, {"SIGHUP at the prompt", SIGHUP, true},
        {"Ctrl-C at the prompt", 0, true},        {"SIGTERM in the loop", SIGTERM, false},
        {"SIGHUP in the loop", SIGHUP, false},    {"Ctrl-C in the loop", 0, false},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.name);
        std::filesystem::remove(scratch / "go");
        std::filesystem::remove(scratch / "scanner.bin");
        std::filesystem::remove(scratch / "Edacs.txt");
        start(scratch / "edges.bin");
        open_gate();
        ASSERT_TRUE(tmux->wait_for("Enter an id :")) << tmux->screen();
        if (!e.at_prompt) {
            tmux->type("1a3");
            tmux->key("Enter");
            // Signalled mid-stream, with lines already logged.
            ASSERT_TRUE(tmux->wait_for(" 5:  2C1")) << tmux->screen();
        }
        if (e.signal) ASSERT_EQ(::kill(pid(), e.signal), 0);
        else tmux->key("C-c");

        EXPECT_EQ(tmux->wait_exit(), 0) << tmux->screen();
        expect_terminal_given_back();

        if (e.at_prompt) {
            // Ended before the set-up: no log emptied, no frame sent.
            EXPECT_TRUE(scanner_bytes().empty());
            EXPECT_FALSE(std::filesystem::exists(scratch / "Edacs.txt"));
        } else {
            expect_cut_short(full, true);
        }
    }
}

// Closing the terminal window: the program gets SIGHUP with no terminal left
// to give back, and must still end and leave the log and the scanner in order.
TEST_F(TerminalRun, HangingUpTheTerminalEndsTheRunLikeCtrlX)
{
    make_site(busy_site);
    const Headless full = headless("1A3");
    start(scratch / "edges.bin", "--id 1A3");
    open_gate();
    ASSERT_TRUE(tmux->wait_for(" 5:  2C1")) << tmux->screen();
    const std::string stat = "/proc/" + std::to_string(pid()) + "/stat";
    tmux.reset();   // its server goes, and the pane's terminal with it

    // Ended: gone, or a zombie nobody reaps (its shell died of the hang-up too).
    EXPECT_TRUE(TmuxSession::wait_until([&] {
        const std::string s = test_support::read_file(stat);
        const auto paren = s.rfind(')');
        return s.empty() || (paren != std::string::npos && s.compare(paren, 3, ") Z") == 0);
    })) << "still running after the hang-up";
    expect_cut_short(full, true);
}

// "--audio -" typed at a terminal, without a pipe: the program would read
// the keyboard as audio. It says so instead.
TEST(TerminalInput, StandardInputFromTheTerminalIsRefusedWithASentence)
{
    TmuxSession tmux(std::string(EDACS_FOLLOW_BIN) + " --audio - --scanner none", 80, 25);
    EXPECT_EQ(tmux.wait_exit(), 2) << tmux.screen();
    EXPECT_NE(tmux.scrollback().find("Standard input is the terminal"), std::string::npos) << tmux.scrollback();
}

// A FIFO whose writer has not come, or a pipe that has given nothing yet:
// Ctrl-X and Ctrl-C give up the wait as a signal does, not as "no data".
TEST_F(TerminalRun, CtrlXOrCtrlCWhileAnInputWaitsForItsWriterEndsWithStatus0)
{
    test_support::write_file(scratch / "Edacs.dat", e2e::frequency_table(25));
    const std::string fifo = scratch / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string follow = std::string(EDACS_FOLLOW_BIN) + " --id 1A3 --scanner none --freqs " +
                               scratch / "Edacs.dat --log " + scratch / "Edacs.txt --events events.jsonl ";
    // From the scratch folder, so that row 25 has room for the whole sentence.
    const std::string here = "cd " + TmuxSession::quote(scratch.dir.string()) + " && ";
    const std::string inputs[] = {here + follow + "--replay fifo",
                                  here + follow + "--audio - --rate 48000 0<>fifo"};   // no writer writes
    for (const auto& command : inputs)
        for (const char* key : {"C-x", "C-c"}) {
            tmux = std::make_unique<TmuxSession>(command + "; rc=$?; echo ended-with-$rc; exit $rc", 80, 25);
            ASSERT_TRUE(tmux->started());
            ASSERT_TRUE(tmux->wait_for("If program just sits here")) << tmux->screen();
            EXPECT_TRUE(tmux->wait_for("Waiting for a writer on the FIFO")) << tmux->screen();
            // The events are buffered and written out within a tenth of a second, not at once.
            const auto said = [&] { return test_support::read_file(scratch / "events.jsonl").find("Ctrl-X ends the wait.") != std::string::npos; };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!said() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(said());
            tmux->key(key);
            EXPECT_EQ(tmux->wait_exit(), 0) << command << " " << key << "\n" << tmux->scrollback();
            EXPECT_EQ(tmux->scrollback().find("HEY"), std::string::npos) << tmux->scrollback();
            tmux.reset();
        }
}

// The start-up check names the source it waits on when there is no slicer
// port: the audio or IQ samples it reads, not COM1.
TEST(TerminalStart, CheckForDataNamesAnAudioOrIqSource)
{
    test_support::Scratch scratch;
    test_support::write_file(scratch / "Edacs.dat", e2e::frequency_table(3));
    const std::string follow = std::string(EDACS_FOLLOW_BIN) + " --scanner none --freqs " + scratch / "Edacs.dat" +
                               " --log " + scratch / "log.txt ";
    struct Case { std::string command, line; };
    const Case cases[] = {
        {"sleep 60 | " + follow + "--audio -", "Checking for data coming in on the audio of standard input..."},
        {"sleep 60 | " + follow + "--iq - --iq-rate 240000 --center 851.0125",
         "Checking for data coming in on the IQ samples of standard input..."},
    };
    for (const auto& c : cases) {
        test_support::TmuxSession tmux(c.command, 80, 25);
        ASSERT_TRUE(tmux.started());
        ASSERT_TRUE(tmux.wait_for("If program just sits here")) << tmux.screen();
        EXPECT_TRUE(tmux.row(1).starts_with("Checking for data coming in on the ")) << tmux.row(1);
        EXPECT_TRUE(tmux.row(1).ends_with(c.line)) << tmux.row(1);
        EXPECT_LE(tmux.row(1).size(), 80u);
    }
}
