#include "console/terminal.hpp"
#include "console/terminal_keyboard.hpp"
#include "support/tmux_session.hpp"

#include <curses.h>
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sstream>

using test_support::TmuxSession;

namespace {

const std::string probe = EDACS_BINARY_DIR "/bin/terminal_probe";

// The probe between a line before it and its exit status and the tty
// settings after it, so a test sees whether the terminal was given back.
std::string framed_probe()
{
    return "echo before-probe; " + TmuxSession::quote(probe) + "; echo \"exit=$?\"; stty -a";
}

// After the probe: its own screen gone (the alternate screen was left), and
// the line discipline back to canonical input with echo.
void expect_terminal_given_back(const TmuxSession& s)
{
    ASSERT_TRUE(s.wait_for("exit=")) << s.screen();
    ASSERT_TRUE(s.wait_for("speed")) << s.screen();  // stty -a's first line
    const std::string shown = s.scrollback();
    EXPECT_NE(shown.find("before-probe"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Connect Ports:"), std::string::npos) << shown;
    EXPECT_TRUE(test_support::line_flags_not_restored(shown).empty()) << "line discipline not restored:\n" << shown;
}

int probe_pid(const TmuxSession& s)
{
    const std::string r = s.row(20);
    return r.rfind("pid ", 0) == 0 ? std::stoi(r.substr(4)) : 0;
}

} // namespace

TEST(TerminalKeyboard, KeyCodes)
{
    struct Case { int curses; int program; };
    const Case cases[] = {
        {'M', 'M'}, {'m', 'm'}, {0x18, 0x18}, {0x03, 0x03}, {'\r', '\r'}, {'\n', '\n'},
        {KEY_ENTER, '\r'}, {KEY_BACKSPACE, 0x08}, {0x7F, 0x7F}, {0x08, 0x08}, {0xE9, 0xE9},
        // Extended keys never become a command: a right arrow's scan code is 0x4D, an 'M'.
        {KEY_RIGHT, console::extended_key}, {KEY_LEFT, console::extended_key},
        {KEY_F(1), console::extended_key}, {KEY_DC, console::extended_key},
        {KEY_HOME, console::extended_key}, {KEY_MOUSE, console::extended_key},
    };
    for (const auto& c : cases) EXPECT_EQ(console::key_code(c.curses), c.program) << "curses key " << c.curses;
}

TEST(Terminal, DrawsTheModelEchoesTheIdEntryAndGivesTheTerminalBack)
{
    TmuxSession s(framed_probe(), 80, 25);
    ASSERT_TRUE(s.started()) << "tmux could not start a session";
    ASSERT_TRUE(s.wait_for("Enter an id :")) << s.screen();

    EXPECT_EQ(s.row(1), "terminal probe");
    EXPECT_EQ(s.row(6), std::string(14, ' ') + "Connect Ports:");
    EXPECT_EQ(s.row(25), std::string(79, '=') + "#");  // the bottom-right cell too

    // The echo shows while the entry waits; Backspace takes a digit back.
    s.type("12");
    ASSERT_TRUE(s.wait_for("Enter an id : 12")) << s.screen();
    s.key("BSpace");
    ASSERT_TRUE(s.wait_gone("Enter an id : 12")) << s.screen();
    s.type("a5");
    s.key("Enter");
    ASSERT_TRUE(s.wait_for("id 1A5")) << s.screen();

    // Extended keys arrive as one harmless code, never as M.
    s.key("Right");
    ASSERT_TRUE(s.wait_for("key 0x00")) << s.screen();
    s.type("x");
    ASSERT_TRUE(s.wait_for("key 0x78")) << s.screen();
    s.key("F1");
    ASSERT_TRUE(s.wait_for("key 0x00")) << s.screen();
    EXPECT_EQ(s.screen().find("key 0x4D"), std::string::npos);

    // M prompts again on the same screen; the screen keeps changing under it.
    s.type("M");
    ASSERT_TRUE(s.wait_for("key 0x4D")) << s.screen();
    s.type("7");
    s.key("Enter");
    ASSERT_TRUE(s.wait_for("id 007")) << s.screen();

    s.key("C-x");
    ASSERT_TRUE(s.wait_for("probe ended by ctrl-x")) << s.screen();
    ASSERT_TRUE(s.wait_for("exit=0")) << s.screen();
    EXPECT_EQ(s.wait_exit(), 0);  // of the whole command line, stty last
    expect_terminal_given_back(s);
}

TEST(Terminal, RefusesATerminalBelow80x25)
{
    for (const auto& [cols, rows] : {std::pair{70, 20}, {80, 24}, {79, 25}}) {
        SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows));
        TmuxSession s(framed_probe(), cols, rows);
        ASSERT_TRUE(s.started());
        ASSERT_TRUE(s.wait_for(console::Terminal::size_sentence(cols, rows))) << s.screen();
        ASSERT_TRUE(s.wait_for("exit=1")) << s.screen();
        expect_terminal_given_back(s);
    }
}

TEST(Terminal, ShrinkingShowsTheNoticeAndGrowingBackRedraws)
{
    TmuxSession s(TmuxSession::quote(probe), 80, 25);
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.wait_for("Enter an id :")) << s.screen();

    s.resize(70, 20);
    ASSERT_TRUE(s.wait_for(console::Terminal::size_sentence(70, 20))) << s.screen();
    EXPECT_EQ(s.screen().find("Connect Ports:"), std::string::npos) << s.screen();
    s.type("3");  // typed while too small: kept, shown once there is room

    s.resize(80, 25);
    ASSERT_TRUE(s.wait_for("Enter an id : 3")) << s.screen();
    EXPECT_EQ(s.screen().find("The terminal is"), std::string::npos) << s.screen();
    EXPECT_EQ(s.row(1), "terminal probe");
    EXPECT_EQ(s.row(25), std::string(79, '=') + "#");
}

// Ctrl-C and the termination signals end the probe the way Ctrl-X does, also
// while the ID entry is waiting for a key.
TEST(Terminal, TerminationSignalsEndThePromptAndTheLoopAndRestore)
{
    struct Case { const char* how; bool at_prompt; int signal; };
    const Case cases[] = {
        {"SIGTERM at the prompt", true, SIGTERM},
        {"Ctrl-C at the prompt", true, 0},
        {"SIGHUP in the loop", false, SIGHUP},
        {"Ctrl-C in the loop", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TmuxSession s(framed_probe(), 80, 25);
        ASSERT_TRUE(s.started());
        ASSERT_TRUE(s.wait_for("Enter an id :")) << s.screen();
        if (!c.at_prompt) {
            s.type("1");
            s.key("Enter");
            ASSERT_TRUE(s.wait_for("id 001")) << s.screen();
        }
        if (c.signal) {
            const int pid = probe_pid(s);
            ASSERT_GT(pid, 0) << s.screen();
            ASSERT_EQ(kill(pid, c.signal), 0);
        } else {
            s.key("C-c");
        }
        const int expected = c.signal ? c.signal : SIGINT;
        ASSERT_TRUE(s.wait_for("probe ended by signal " + std::to_string(expected))) << s.screen();
        ASSERT_TRUE(s.wait_for("exit=0")) << s.screen();
        expect_terminal_given_back(s);
    }
}
