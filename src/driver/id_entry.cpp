/*
 * Asks the user for an ID or a follow list with reads that hold up the main loop, and brings a
 * site's screen up afterwards. enter_id and enter_follow_list only store the answer; the screen
 * follows it through set_up, or through restart, which clears the running state and then calls
 * set_up. Wishes to stop travel as flags in the session, which the caller has to look at after a
 * prompt or a wait.
 */
#include "driver/id_entry.hpp"

#include "driver/examples.hpp"

#include "console/layout.hpp"
#include "driver/main_loop.hpp"

#include <cstring>

namespace driver {

namespace layout = console::layout;

void IdEntry::enter_id(std::initializer_list<PromptText> texts)
{
    // While the user types an ID, the page's changes wait.
    struct Resume {
        // A reference to the session's own flag, so each way out of enter_id puts back the earlier
        // value.
        bool& flag;
        bool value;
        ~Resume() { flag = value; }
    } resume{session_.control_paused, session_.control_paused};
    // Set after resume has copied the old value; the other way round the pause would be saved and
    // never end.
    session_.control_paused = true;
    console::Screen& screen = session_.screen;
    screen.clrscr();
    for (const auto& t : texts) {
        screen.gotoxy(t.x, t.y);
        screen.printf("%s", t.text);
    }
    for (;;) {
        screen.gotoxy(layout::prompt_entry.column, layout::prompt_entry.row);
        screen.printf("Enter an id : %50s", "");   // blanks what an earlier try left
        screen.gotoxy(layout::prompt_input.column, layout::prompt_input.row);
        heartbeat_.refresh(true);
        const auto entry = console::scan_hex3(session_.keys, screen);
        if (entry.quit) session_.quit = true;
        // Input that ended returns without asking for a quit, and the followed ID stays as it was.
        if (entry.quit || entry.ended) return;
        // An ID that can never be heard would follow nothing: ask again.
        if (entry.id && *entry.id <= tracking::max_id) {
            sites_.first().tracking->set_id(*entry.id);
            return;
        }
        // The loop does not clear the screen, so this line stays in view during the next try.
        screen.gotoxy(layout::prompt_error.column, layout::prompt_error.row);
        screen.printf("An ID is one to three hex digits, 000 to 7FF.");
    }
}

// Needs a site with tracking. The scanner goes to local before remote, so that remote mode is
// entered anew even if it was already on.
bool IdEntry::restart(site::Site& site)
{
    tracking::Tracking& tracking = *site.tracking;
    tracking.reset_hits();
    tracking.scanner().local();
    tracking.scanner().remote();
    tracking.scanner().init_array();
    return set_up(site);
}

// False comes in two ways: given_up leaves the run's status alone, while a missing frequency table
// also sets it to a failure.
bool IdEntry::set_up(site::Site& site)
{
    const tracking::SetupResult setup = site.tracking->show_setup();
    if (setup.kind == tracking::SetupStatus::given_up) return false;
    if (setup.kind == tracking::SetupStatus::freqs_missing) {
        site.screen().printf("%s", tracking::to_string(setup.kind));
        // The example shows what a table holds.
        std::string why = setup.sentence;
        // The hint goes in front of the closing full stop, so the sentence still ends with it.
        if (why.ends_with(".")) why.insert(why.size() - 1, example_hint("Edacs.dat"));
        status_.fail(RunStatus::exit_no_freqs, why);
        return false;
    }
    live_.show_following(sites_.index_of(site), site);
    heartbeat_.refresh(true);
    return true;
}

void IdEntry::enter_follow_list(tracking::ListFollower& follower)
{
    console::Screen& screen = session_.screen;
    screen.clrscr();
    screen.gotoxy(layout::prompt_title.column, layout::prompt_title.row);
    screen.printf("Follow list: %s", follower.rules().follow.text.c_str());
    screen.gotoxy(layout::prompt_help.column, layout::prompt_help.row);
    screen.printf("IDs, AFS values, ranges, talkgroups or any; Enter keeps the list.");
    screen.gotoxy(layout::prompt_entry.column, layout::prompt_entry.row);
    screen.printf("New list : ");
    heartbeat_.refresh(true);
    bool quit = false;
    const auto line = console::read_line(session_.keys, screen, quit, 200);
    if (quit) session_.quit = true;
    // A blank line or an ended input keeps the list, even when it came with Ctrl-X.
    if (!line || line->find_first_not_of(" \t") == std::string::npos) return;
    auto parsed = tracking::parse_follow_list(*line, session_.options.afs);
    // A well-formed list can still be refused: talkgroups mean nothing without the first site's
    // talkgroup table. When the parser names no bad item, the whole line is quoted.
    if (!parsed.list || (parsed.list->talkgroups && !sites_.first().tracking->talkgroups())) {
        sites_.first().events.warning("\"" + (parsed.bad_item.empty() ? *line : parsed.bad_item) +
                              "\" is not an ID, AFS value, range, talkgroups (with --talkgroups) or any; the follow "
                              "list stays as it was.");
        return;
    }
    // Reached with a checked list only, so a typing error never leaves the follower half changed.
    follower.set_list(std::move(*parsed.list));
}

// Both callbacks hold this, so the IdEntry must outlive the returned wait.
platform::OpenWait IdEntry::fifo_wait()
{
    return {[this](const std::string& sentence) {
                sites_.first().events.warning(sentence + (session_.display ? " Ctrl-X ends the wait." : ""));
                heartbeat_.refresh(true);
            },
            [this] {
                // The flag lives in the session: once given up, later waits end at once too.
                bool& given_up = session_.wait_given_up;
                if (session_.termination_requested()) given_up = true;
                // Keys typed during the wait are used up here, up to the first one that stops it.
                while (!given_up && session_.keys.kbhit()) {
                    const int key = session_.keys.getch();
                    given_up = key == MainLoop::key_ctrl_x || key == MainLoop::key_ctrl_c;
                }
                return given_up;
            }};
}

} // namespace driver
