/*
 * Draws the 80 x 25 screen model on a tty through ncurses, sending only cells that differ from a
 * private copy of what was last drawn. Opening checks the size, starts ncurses and sets the input
 * modes; restoring undoes this, after which drawing does nothing. A render call first compares
 * version counters and the cursor with those of the last draw, then goes cell by cell. A resize
 * sets flags that make the next draw start from a blank terminal or show the size notice.
 */
#include "console/terminal.hpp"

#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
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
    // Through unsigned char, a byte such as 0xE9 compares as 233 and becomes '?'; as a negative
    // char it would set attribute bits in the chtype.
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
    // A failed ioctl or a reported width of zero proves nothing about the size, so it falls
    // through to the check on COLS and LINES below.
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
    // The constructor is private, so std::make_unique could not call it.
    return {std::unique_ptr<Terminal>(new Terminal(s, tty)), {}};
}

Terminal::~Terminal() { restore(); }

void Terminal::restore()
{
    if (!screen_) return;
    // ncurses still writes to the tty here, so the stream is closed last.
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

int Terminal::cols() const { return screen_ ? COLS : 0; }
int Terminal::rows() const { return screen_ ? LINES : 0; }

bool Terminal::unchanged(const Screen& screen, const Overlay* overlay) const
{
    return !full_redraw_ && screen.version() == shown_version_ && screen.wherex() == shown_x_ &&
           screen.wherey() == shown_y_ && (!overlay || overlay->version() == shown_overlay_version_);
}

void Terminal::render(const Screen& screen, const Overlay* overlay)
{
    if (unchanged(screen, overlay)) return;
    const auto now = clock::now();
    // A skipped frame leaves the shown versions as they were, so a later call still sees the
    // change and draws it.
    if (now - last_draw_ < frame_interval) return;
    last_draw_ = now;
    draw(screen, overlay);
}

void Terminal::render_now(const Screen& screen, const Overlay* overlay)
{
    if (unchanged(screen, overlay)) return;
    last_draw_ = clock::now();
    draw(screen, overlay);
}

void Terminal::draw_overlay(const Overlay& overlay)
{
    const int cols = std::min(COLS, overlay.cols()), rows = std::min(LINES, overlay.rows());
    // The index uses COLS as its stride, so the width is compared too: 100 x 30 and 120 x 25 both
    // hold 3000 cells.
    if (shown_beyond_cols_ != COLS || shown_beyond_.size() != static_cast<std::size_t>(COLS * LINES)) {
        shown_beyond_.assign(static_cast<std::size_t>(COLS * LINES), ' ');
        shown_beyond_cols_ = COLS;
    }
    for (int y = 1; y <= rows; ++y) {
        // Rows 1 to 25 start at column 81, past the status screen; rows from 26 on start at column
        // 1.
        for (int x = y > Screen::rows ? 1 : Screen::cols + 1; x <= cols; ++x) {
            const char c = overlay.at(x, y);
            char& shown = shown_beyond_[static_cast<std::size_t>((y - 1) * COLS + (x - 1))];
            if (c == shown) continue;
            shown = c;
            mvaddch(y - 1, x - 1, shown_as(c));
        }
    }
    shown_overlay_version_ = overlay.version();
}

void Terminal::draw(const Screen& screen, const Overlay* overlay)
{
    if (!screen_) return;
    if (too_small_) {
        if (!notice_shown_) {
            erase();
            mvaddstr(0, 0, size_sentence(COLS, LINES).c_str());  // wraps when narrower
            refresh();
            notice_shown_ = true;
        }
        // full_redraw_ stays set, so the first draw after the window has grown again repaints
        // everything.
        return;
    }
    if (full_redraw_) {
        clear();  // also repaints whatever the terminal holds outside 80 x 25
        // The copy must match the terminal just blanked, or cells equal to their old value would
        // be skipped and stay empty.
        shown_.fill(' ');
        shown_beyond_.clear();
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
    if (overlay) draw_overlay(*overlay);
    else shown_overlay_version_ = ~std::uint64_t{0};   // repainted without it: drawn whole next time
    shown_version_ = screen.version();
    shown_x_ = screen.wherex();
    shown_y_ = screen.wherey();
    // Drawing cells moved the ncurses cursor, so it goes back to the model's place just before the
    // refresh.
    move(shown_y_ - 1, shown_x_ - 1);
    refresh();
}

} // namespace console
