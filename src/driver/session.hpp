// What a run is given from outside: the command line, the screen model and
// where it is shown, the keyboard, and the flag the signal handlers set.
#pragma once

#include "console/keyboard.hpp"
#include "console/overlay.hpp"
#include "console/screen.hpp"
#include "driver/options.hpp"

#include <atomic>

namespace driver {

// Where the screen model is shown: the terminal, or nowhere when headless.
class Display {
public:
    virtual ~Display() = default;
    // The overlay holds what a display larger than 80 x 25 shows beyond it.
    virtual void render(const console::Screen& screen, const console::Overlay& overlay) = 0;      // cheap; throttled inside
    virtual void render_now(const console::Screen& screen, const console::Overlay& overlay) = 0;  // at once
    virtual int cols() const { return console::Screen::cols; }
    virtual int rows() const { return console::Screen::rows; }
};

struct Session {
    Options options;
    console::Screen& screen;
    console::Keyboard& keys;
    Display* display;                            // null when headless
    const std::atomic<int>* termination_signal;  // null when no handlers are installed
    bool quit = false;   // Ctrl-X at an ID prompt: the run ends as Ctrl-X ends it elsewhere
    bool wait_given_up = false;   // a FIFO wait was ended by the user
    bool loop_running = false;    // page requests are taken only between records of the main loop
    bool control_paused = false;  // inside a change or at a prompt: the page's changes wait

    bool termination_requested() const
    {
        return quit || (termination_signal && termination_signal->load() != 0);
    }
};

} // namespace driver
