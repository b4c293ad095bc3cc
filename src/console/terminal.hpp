// The real terminal behind the 80 x 25 screen model: ncurses on /dev/tty,
// so standard output stays free for --events even when a terminal is open.
// Only one Terminal may be open at a time (ncurses keeps one current screen).
// Install the termination-signal handlers before opening: ncurses then keeps
// its hands off SIGINT and SIGTERM, and handles only SIGWINCH (KEY_RESIZE).
#pragma once

#include "console/overlay.hpp"
#include "console/screen.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct screen;  // ncurses' SCREEN

namespace console {

class Terminal;

// What Terminal::open gives: a terminal, or the sentence saying why not.
struct TerminalOpen {
    std::unique_ptr<Terminal> terminal;  // null on failure
    std::string error;                   // one sentence when terminal is null
};

class Terminal {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds frame_interval{33};  // at most ~30 redraws a second

    // Opens tty_path in raw mode (Ctrl-C and Ctrl-X arrive as keys), no echo,
    // keypad on. Refuses a terminal smaller than 80 x 25.
    static TerminalOpen open(const std::string& tty_path = "/dev/tty");

    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Shows the model, redrawing only the cells that changed since the last
    // draw. Returns at once when nothing changed or the last draw was less
    // than frame_interval ago, so the main loop may call it on every pass.
    // On a larger terminal the overlay's cells beyond 80 x 25 are drawn too.
    void render(const Screen& screen, const Overlay* overlay = nullptr);
    // As render, without the rate limit: for the prompt, where echo must show.
    void render_now(const Screen& screen, const Overlay* overlay = nullptr);

    // The terminal's size now, in columns and rows.
    int cols() const;
    int rows() const;

    // The window size changed (KEY_RESIZE): the next render redraws every
    // cell, or shows a one-line notice while the terminal is below 80 x 25.
    void resized();
    bool too_small() const { return too_small_; }

    // Gives the terminal back (endwin). Idempotent; the destructor calls it.
    // Safe after a termination signal, from ordinary code; not from a handler.
    void restore();
    bool open_now() const { return screen_ != nullptr; }

    // The size refusal, also the notice shown after shrinking.
    static std::string size_sentence(int cols, int rows);

private:
    Terminal(::screen* s, std::FILE* tty) : screen_(s), tty_(tty) {}
    void draw(const Screen& screen, const Overlay* overlay);
    void draw_overlay(const Overlay& overlay);
    bool unchanged(const Screen& screen, const Overlay* overlay) const;

    ::screen* screen_;                 // ncurses screen on the tty, null once restored
    std::FILE* tty_;                   // the opened tty, closed on restore
    std::array<char, Screen::cols * Screen::rows> shown_{};  // cells as last drawn
    std::uint64_t shown_version_ = 0;  // Screen::version() of the last draw
    int shown_x_ = 0;                  // cursor of the last draw, 0 = none yet
    int shown_y_ = 0;
    std::vector<char> shown_beyond_;   // overlay cells as last drawn, by terminal cell
    int shown_beyond_cols_ = 0;
    std::uint64_t shown_overlay_version_ = 0;
    bool full_redraw_ = true;          // next draw repaints every cell
    bool too_small_ = false;           // window below 80 x 25 since the last resize
    bool notice_shown_ = false;        // the too-small notice is on the terminal
    clock::time_point last_draw_{};
};

} // namespace console
