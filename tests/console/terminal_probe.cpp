// Drives the terminal renderer and keyboard for the tmux tests: draws a known
// screen, reads an ID through scan_hex3, then shows each key until Ctrl-X or a
// termination signal. The screen changes on every pass, as under fast edges.
#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "console/terminal.hpp"
#include "console/terminal_keyboard.hpp"
#include "driver/signals.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void prompt(console::Screen& screen, console::Keyboard& keys)
{
    screen.gotoxy(15, 15);
    screen.printf("Enter an id : ");
    const auto id = console::scan_hex3(keys, screen).id;
    screen.gotoxy(15, 17);
    if (id) screen.printf("id %03X  ", *id);
    else screen.printf("no id   ");
}

} // namespace

int main()
{
    driver::TerminationSignals signals;
    auto opened = console::Terminal::open();
    if (!opened.terminal) {
        std::fprintf(stderr, "%s\n", opened.error.c_str());
        return 1;
    }
    console::Terminal& terminal = *opened.terminal;
    console::Screen screen;
    console::TerminalKeyboard keys(terminal, screen, [&] { return signals.requested(); });

    screen.gotoxy(1, 1);
    screen.cprintf("terminal probe");
    screen.gotoxy(15, 6);
    screen.printf("Connect Ports:");
    screen.gotoxy(1, 20);
    screen.cprintf("pid %d", static_cast<int>(getpid()));
    screen.status_line(std::string(79, '=') + "#");
    prompt(screen, keys);

    unsigned long passes = 0;
    while (!signals.requested()) {
        if (keys.kbhit()) {
            const int c = keys.getch();
            if (c == 0x18) break;
            screen.gotoxy(1, 18);
            screen.cprintf("key 0x%02X", c);
            if (c == 'M' || c == 'm') prompt(screen, keys);
        }
        screen.gotoxy(1, 22);
        screen.cprintf("pass %lu", ++passes);
        terminal.render(screen);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    terminal.restore();
    if (signals.requested()) std::printf("probe ended by signal %d\n", signals.signal_number());
    else std::printf("probe ended by ctrl-x\n");
    return 0;
}
