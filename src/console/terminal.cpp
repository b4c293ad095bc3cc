#include "console/terminal.hpp"

#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace console {

namespace {

// What a cell holds as the terminal should show it: control and 8-bit
// codes would take two columns (^X) or depend on the locale, so they show
// as '?' and the columns stay where the model has them.
chtype shown_as(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7F) ? u : '?';
}

} // namespace

std::string Terminal::size_sentence(int cols, int rows)
{
    return "The terminal is " + std::to_string(cols) + " x " + std::to_string(rows) +
           "; edacs-follow needs at least " + std::to_string(Screen::cols) + " x " +
           std::to_string(Screen::rows) + ".";
}

TerminalOpen Terminal::open(const std::string& tty_path)
{
    std::FILE* tty = std::fopen(tty_path.c_str(), "r+");
    if (!tty) {
        return {nullptr, "Cannot open the terminal " + tty_path + " (" + std::strerror(errno) +
                             "); run edacs-follow in a terminal, or use --headless."};
    }
    // Refuse a small terminal before ncurses touches it, so it is left as found.
    winsize size{};
    if (ioctl(fileno(tty), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
        (size.ws_col < Screen::cols || size.ws_row < Screen::rows)) {
        std::fclose(tty);
        return {nullptr, size_sentence(size.ws_col, size.ws_row)};
    }
    const char* term = std::getenv("TERM");
    ::screen* s = newterm(nullptr, tty, tty);
    if (!s) {
        std::fclose(tty);
        return {nullptr, std::string("The terminal type \"") + (term ? term : "") +
                             "\" is unknown; set TERM to your terminal's type (for example xterm)."};
    }
    if (COLS < Screen::cols || LINES < Screen::rows) {
        std::string error = size_sentence(COLS, LINES);
        endwin();
        delscreen(s);
        std::fclose(tty);
        return {nullptr, error};
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);  // a lone Esc is just another key; don't hold it for a second
    return {std::unique_ptr<Terminal>(new Terminal(s, tty)), {}};
}

Terminal::~Terminal() { restore(); }

void Terminal::restore()
{
    if (!screen_) return;
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    std::fclose(tty_);
    tty_ = nullptr;
}

void Terminal::resized()
{
    too_small_ = COLS < Screen::cols || LINES < Screen::rows;
    full_redraw_ = true;
    notice_shown_ = false;
}

void Terminal::render(const Screen& screen)
{
    if (!full_redraw_ && screen.version() == shown_version_ && screen.wherex() == shown_x_ &&
        screen.wherey() == shown_y_)
        return;
    const auto now = clock::now();
    if (now - last_draw_ < frame_interval) return;
    last_draw_ = now;
    draw(screen);
}

void Terminal::render_now(const Screen& screen)
{
    if (!full_redraw_ && screen.version() == shown_version_ && screen.wherex() == shown_x_ &&
        screen.wherey() == shown_y_)
        return;
    last_draw_ = clock::now();
    draw(screen);
}

void Terminal::draw(const Screen& screen)
{
    if (!screen_) return;
    if (too_small_) {
        if (!notice_shown_) {
            erase();
            mvaddstr(0, 0, size_sentence(COLS, LINES).c_str());  // wraps when narrower
            refresh();
            notice_shown_ = true;
        }
        return;
    }
    if (full_redraw_) {
        clear();  // also repaints whatever the terminal holds outside 80 x 25
        shown_.fill(' ');
        full_redraw_ = false;
    }
    for (int y = 1; y <= Screen::rows; ++y) {
        for (int x = 1; x <= Screen::cols; ++x) {
            const std::size_t i = static_cast<std::size_t>((y - 1) * Screen::cols + (x - 1));
            const char c = screen.at(x, y);
            if (c == shown_[i]) continue;
            shown_[i] = c;
            mvaddch(y - 1, x - 1, shown_as(c));
        }
    }
    shown_version_ = screen.version();
    shown_x_ = screen.wherex();
    shown_y_ = screen.wherey();
    move(shown_y_ - 1, shown_x_ - 1);
    refresh();
}

} // namespace console
