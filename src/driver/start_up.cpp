#include "driver/start_up.hpp"

#include "console/layout.hpp"
#include "driver/main_loop.hpp"
#include "driver/start_checks.hpp"

#include <algorithm>
#include <chrono>

namespace driver {

namespace {

// The audio, IQ or SDR source in a few words, within the line; empty for a
// slicer's edges, live or replayed.
std::string source_named(const Options& o)
{
    const auto of = [](const std::string& path) { return path == "-" ? std::string("standard input") : path; };
    std::string named = !o.sdr.empty()   ? "the SDR " + o.sdr
                        : !o.iq.empty()  ? "the IQ samples of " + of(o.iq)
                        : !o.audio.empty() ? "the audio of " + of(o.audio)
                                           : std::string();
    constexpr std::size_t room = 80 - 36;   // beside "Checking for data coming in on " and "... "
    if (named.size() > room) named = "..." + named.substr(named.size() - (room - 3));
    return named;
}

} // namespace

int StartUp::run(const InputMakers& make_input, bool check_inputs)
{
    for (const Options& o : site_options_) {
        if (std::string why = check_files(o); !why.empty()) return status_.fail(RunStatus::exit_bad_input, why);
        if (check_inputs)
            if (std::string why = missing_inputs(o); !why.empty()) return status_.fail(RunStatus::exit_bad_input, why);
    }
    if (const int status = open_outputs(); status != 0) return status;
    for (std::size_t k = 0; k < sites_.size(); ++k) {
        site::Site& site = *sites_.list[k];
        const std::string why = site.build([&](site::Site& s) { return make_input(k, s); }, id_entry_.fifo_wait());
        if (session_.wait_given_up) {
            for (const auto& s : sites_) s->recorder.reset();   // nothing was recorded, nothing to report
            return RunStatus::ended_by_user;
        }
        if (!why.empty()) return status_.fail(RunStatus::exit_bad_input, why);
        live_.hear(site);
        if (session_.display) site.source->set_wait_hint(" Ctrl-X ends the wait.");
    }
    if (const int status = start_sources(); status != 0) return status;
    if (const int status = wait_for_data(); status != 0) return status;
    return take_id();
}

// Each site's events, then the page and MQTT that read them.
int StartUp::open_outputs()
{
    for (const auto& site : sites_) {
        const std::string& path = site->settings().events_path;
        if (!path.empty() && !site->events.open(path, id_entry_.fifo_wait())) {
            if (session_.wait_given_up) return RunStatus::ended_by_user;
            return status_.fail(RunStatus::exit_bad_input,
                                "Cannot write the events to " + path + "; give a writable --events file.");
        }
        // The session outlives the sites; this start-up step does not.
        site->events.set_give_up([&session = session_] { return session.termination_requested(); });
    }
    if (std::string why = live_.start(session_.options, sites_, voice_feed_); !why.empty())
        return status_.fail(RunStatus::exit_bad_input, why);
    return 0;
}

// The interrupts first, then the sources, so that every edge given is
// recorded: later sites first, as one may hear its control channel from an
// earlier one's band, whose thread feeds it once started.
int StartUp::start_sources()
{
    session_.screen.clrscr();
    for (const auto& site : sites_) site->interrupt.emplace(site->ports, site->vectors, site->capture, site->port);
    for (auto k = sites_.size(); k-- > 0;) {
        site::Site& site = *sites_.list[k];
        if (!site.source->start()) return heartbeat_.fail_source(site);
    }
    for (const auto& site : sites_) site->feed.attach(site->source.get());
    heartbeat_.inputs_started();
    return 0;
}

int StartUp::wait_for_data()
{
    console::Screen& screen = session_.screen;
    // A source without a slicer port names itself, as row 25 does.
    if (const std::string source = source_named(session_.options); source.empty())
        screen.printf("Checking for data coming in on COM%i... \n", session_.options.sport);
    else
        screen.printf("Checking for data coming in on %s... \n", source.c_str());
    screen.printf("If program just sits here press any key to exit...\n");
    heartbeat_.refresh(true);
    // A site still waiting: fewer than three records, and its source may send more.
    const auto waiting = [](const site::Site& s) { return s.feed.written() < 3 && !s.source->finished(); };
    const auto short_of_data = [](const site::Site& s) { return s.feed.written() < 3; };
    // A key ends the wait but stays waiting; a file source that ran dry can send no more.
    for (;;) {
        const auto it = std::find_if(sites_.begin(), sites_.end(), [&](const auto& s) { return waiting(*s); });
        if (it == sites_.end() || session_.keys.kbhit() || session_.termination_requested()) break;
        heartbeat_.refresh(false);
        // Asleep on the ring (a pulled file is read instead): a live block wakes it at once, so a fast pipe
        // cannot overrun the ring while nothing takes from it; else it looks
        // a hundred times a second for a key or a signal.
        capture::RecordFeed& feed = (*it)->feed;
        feed.wait_for_more(feed.written(), std::chrono::milliseconds(10));
    }
    const auto short_site = std::find_if(sites_.begin(), sites_.end(), [&](const auto& s) { return short_of_data(*s); });
    if (short_site == sites_.end()) {
        screen.printf("Interface seems to work properly...\n\n");
        heartbeat_.refresh(true);
        return 0;
    }
    site::Site& site = **short_site;
    if (session_.termination_requested()) return RunStatus::ended_by_user;
    // Ctrl-X or Ctrl-C while a FIFO waits for its writer gives up the wait, as at an open.
    if (site.source->awaiting_writer() && session_.keys.kbhit()) {
        const int key = session_.keys.getch();
        if (key == MainLoop::key_ctrl_x || key == MainLoop::key_ctrl_c) return RunStatus::ended_by_user;
    }
    screen.printf("HEY - no data seems to be coming in over your interface.\n\n");
    if (!site.source->error().empty()) return heartbeat_.fail_source(site);   // the input failed: say why, not "no data"
    return status_.fail(RunStatus::exit_no_data, "HEY - no data seems to be coming in over your interface.");
}

int StartUp::take_id()
{
    namespace layout = console::layout;
    for (std::size_t k = 0; k < sites_.size(); ++k) {
        const Options& o = site_options_[k];
        site::Site& site = *sites_.list[k];
        if (o.id) {
            site.tracking->set_id(*o.id);
        } else if (!o.follow) {
            // Only the first site is asked: the others name what they follow.
            id_entry_.enter_id({{layout::prompt_title.column, layout::prompt_title.row, "Connect Ports:"},
                                {layout::prompt_scanner.column, layout::prompt_scanner.row, "Com1:  Pro 2006 / Optoscan 456"},
                                {layout::prompt_slicer.column, layout::prompt_slicer.row, "Com2:  Data Slicer"}});
            if (session_.termination_requested()) return RunStatus::ended_by_user;   // nothing set up, nothing to undo
        }
    }
    for (const auto& site : sites_)
        if (!id_entry_.set_up(*site)) return session_.wait_given_up ? RunStatus::ended_by_user : RunStatus::exit_no_freqs;
    return 0;
}

} // namespace driver
