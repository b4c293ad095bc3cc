// The keyboard of a Terminal. Keys come from ncurses in raw mode; the one
// key kbhit saw stays in a look-ahead until getch takes it.
#pragma once

#include "console/keyboard.hpp"

#include <functional>

namespace console {

class Screen;
class Terminal;

// Key codes as the program sees them, from what ncurses' wgetch returned.
// Enter is '\r' (or '\n'), Backspace 0x08 or 0x7F. Every extended key
// (arrows, function keys, Home, Delete, ...) becomes extended_key, a code no
// command uses, so it counts as "any other key" and can never pass for M or
// Ctrl-X (a right arrow's scan code is 0x4D, an 'M').
constexpr int extended_key = 0x00;
int key_code(int curses_key);

class TerminalKeyboard : public Keyboard {
public:
    static constexpr int ctrl_c = 0x03;
    static constexpr int poll_ms = 20;  // getch's wait between looks at stop_requested

    // getch draws screen on terminal while it waits, and returns no_key as
    // soon as stop_requested() is true (a termination signal), so a prompt
    // never outlives SIGTERM.
    TerminalKeyboard(Terminal& terminal, const Screen& screen,
                     std::function<bool()> stop_requested = {});

    bool kbhit() override;
    int getch() override;

private:
    bool read_key(int timeout_ms);  // fills the look-ahead; false when no key came

    Terminal& terminal_;
    const Screen& screen_;
    std::function<bool()> stop_requested_;
    int ahead_ = no_key;  // key seen by kbhit, not yet taken
};

} // namespace console
