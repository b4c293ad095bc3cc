#include "console/terminal_keyboard.hpp"

#include "console/terminal.hpp"

#define NCURSES_NOMACROS  // getch is a member name here
#include <curses.h>

#include <csignal>

namespace console {

int key_code(int curses_key)
{
    if (curses_key == KEY_ENTER) return '\r';
    if (curses_key == KEY_BACKSPACE) return 0x08;
    if (curses_key < 0 || curses_key > 0xFF) return extended_key;
    return curses_key;
}

TerminalKeyboard::TerminalKeyboard(Terminal& terminal, const Screen& screen,
                                   std::function<bool()> stop_requested)
    : terminal_(terminal), screen_(screen), stop_requested_(std::move(stop_requested))
{
}

bool TerminalKeyboard::read_key(int timeout_ms)
{
    if (ahead_ != no_key) return true;
    if (!terminal_.open_now()) return false;
    wtimeout(stdscr, timeout_ms);
    for (;;) {
        const int k = wgetch(stdscr);
        if (k == ERR) return false;
        if (k == KEY_RESIZE) {
            terminal_.resized();
            terminal_.render_now(screen_);
            continue;
        }
        ahead_ = key_code(k);
        // Raw mode keeps Ctrl-C from the line discipline; send the SIGINT it
        // would have sent, so Ctrl-C ends the program by the one road every
        // termination signal takes, prompt included.
        if (ahead_ == ctrl_c) std::raise(SIGINT);
        return true;
    }
}

bool TerminalKeyboard::kbhit() { return read_key(0); }

int TerminalKeyboard::getch()
{
    for (;;) {
        if (ahead_ == no_key) {
            if (stop_requested_ && stop_requested_()) return no_key;
            if (!terminal_.open_now()) return no_key;
            terminal_.render_now(screen_);
            if (!read_key(poll_ms)) continue;
        }
        const int c = ahead_;
        ahead_ = no_key;
        return c;
    }
}

} // namespace console
