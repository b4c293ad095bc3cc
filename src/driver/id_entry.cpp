#include "driver/id_entry.hpp"

#include <cerrno>
#include <cstring>

namespace driver {

void IdEntry::enter_id(std::initializer_list<PromptText> texts)
{
    console::Screen& screen = session_.screen;
    screen.clrscr();
    for (const auto& t : texts) {
        screen.gotoxy(t.x, t.y);
        screen.printf("%s", t.text);
    }
    for (;;) {
        screen.gotoxy(15, 15);
        screen.printf("Enter an id : %50s", "");   // blanks what an earlier try left
        screen.gotoxy(29, 15);
        status_line_.refresh(true);
        const auto entry = console::scan_hex3(session_.keys, screen);
        if (entry.quit) session_.quit = true;
        if (entry.quit || entry.ended) return;
        // An ID that can never be heard would follow nothing: ask again.
        if (entry.id && *entry.id <= max_id) {
            parts_.tracking->set_id(*entry.id);
            return;
        }
        screen.gotoxy(15, 17);
        screen.printf("An ID is one to three hex digits, 000 to 7FF.");
    }
}

bool IdEntry::set_up()
{
    if (parts_.tracking->show_setup() == tracking::SetupStatus::freqs_missing) {
        const int err = errno;   // of the failed open, the last call show_setup made
        session_.screen.printf("%s", tracking::to_string(tracking::SetupStatus::freqs_missing));
        status_.fail(RunStatus::exit_no_freqs, "Cannot open the frequency table " + session_.options.freqs + " (" +
                                                   std::strerror(err) + "); check the path or give one with --freqs.");
        return false;
    }
    status_line_.refresh(true);
    return true;
}

} // namespace driver
