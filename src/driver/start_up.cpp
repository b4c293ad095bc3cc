#include "driver/start_up.hpp"

#include "console/layout.hpp"
#include "driver/main_loop.hpp"
#include "driver/start_checks.hpp"

#include <chrono>
#include <thread>

namespace driver {

int StartUp::run(const SourceFactory& source_factory)
{
    const Options& options = session_.options;
    if (std::string why = check_files(options); !why.empty()) return status_.fail(RunStatus::exit_bad_input, why);
    if (!source_factory)
        if (std::string why = missing_inputs(options); !why.empty()) return status_.fail(RunStatus::exit_bad_input, why);
    if (const int status = open_outputs(); status != 0) return status;
    const std::string why = parts_.build(options, session_.screen, source_factory, id_entry_.fifo_wait());
    if (session_.wait_given_up) {
        parts_.recorder.reset();   // nothing was recorded, nothing to report
        return RunStatus::ended_by_user;
    }
    if (!why.empty()) return status_.fail(RunStatus::exit_bad_input, why);
    if (session_.display) parts_.source->set_wait_hint(" Ctrl-X ends the wait.");

    session_.screen.clrscr();
    parts_.interrupt.emplace(parts_.ports, parts_.vectors, parts_.capture, parts_.port);
    // The source starts now that every edge it gives will be recorded.
    if (!parts_.source->start()) return heartbeat_.fail_source();
    parts_.feed.attach(parts_.source.get());
    heartbeat_.input_started();

    if (const int status = wait_for_data(); status != 0) return status;
    return take_id();
}

// The events, then the page and MQTT that read them.
int StartUp::open_outputs()
{
    const Options& options = session_.options;
    if (!options.events.empty() && !parts_.events.open(options.events, id_entry_.fifo_wait())) {
        if (session_.wait_given_up) return RunStatus::ended_by_user;
        return status_.fail(RunStatus::exit_bad_input,
                            "Cannot write the events to " + options.events + "; give a writable --events file.");
    }
    // The session outlives the parts; this start-up step does not.
    parts_.events.set_give_up([&session = session_] { return session.termination_requested(); });
    if (std::string why = live_.start(options, parts_.events, parts_.run_start_ms, parts_.voice_feed); !why.empty())
        return status_.fail(RunStatus::exit_bad_input, why);
    return 0;
}

int StartUp::wait_for_data()
{
    console::Screen& screen = session_.screen;
    const capture::EdgeSource& source = *parts_.source;
    capture::RecordFeed& feed = parts_.feed;
    screen.printf("Checking for data coming in on COM%i... \n", session_.options.sport);
    screen.printf("If program just sits here press any key to exit...\n");
    heartbeat_.refresh(true);
    // A key ends the wait but stays waiting; a file source that ran dry can send no more.
    while (!session_.keys.kbhit() && feed.written() < 3 && !source.finished() && !session_.termination_requested()) {
        heartbeat_.refresh(false);
        // Asleep on the ring (a pulled file is read instead): a live block wakes it at once, so a fast pipe
        // cannot overrun the ring while nothing takes from it; else it looks
        // a hundred times a second for a key or a signal.
        feed.wait_for_more(feed.written(), std::chrono::milliseconds(10));
    }
    if (session_.termination_requested() && feed.written() < 3) return RunStatus::ended_by_user;
    // Ctrl-X or Ctrl-C while a FIFO waits for its writer gives up the wait, as at an open.
    if (feed.written() < 3 && source.awaiting_writer() && session_.keys.kbhit()) {
        const int key = session_.keys.getch();
        if (key == MainLoop::key_ctrl_x || key == MainLoop::key_ctrl_c) return RunStatus::ended_by_user;
    }
    if (feed.written() < 3) {
        screen.printf("HEY - no data seems to be coming in over your interface.\n\n");
        if (!source.error().empty()) return heartbeat_.fail_source();   // the input failed: say why, not "no data"
        return status_.fail(RunStatus::exit_no_data, "HEY - no data seems to be coming in over your interface.");
    }
    screen.printf("Interface seems to work properly...\n\n");
    heartbeat_.refresh(true);
    return 0;
}

int StartUp::take_id()
{
    namespace layout = console::layout;
    if (session_.options.id) {
        parts_.tracking->set_id(*session_.options.id);
    } else if (!session_.options.follow) {
        id_entry_.enter_id({{layout::prompt_title.column, layout::prompt_title.row, "Connect Ports:"},
                            {layout::prompt_scanner.column, layout::prompt_scanner.row, "Com1:  Pro 2006 / Optoscan 456"},
                            {layout::prompt_slicer.column, layout::prompt_slicer.row, "Com2:  Data Slicer"}});
        if (session_.termination_requested()) return RunStatus::ended_by_user;   // nothing set up, nothing to undo
    }
    if (id_entry_.set_up()) return 0;
    return session_.wait_given_up ? RunStatus::ended_by_user : RunStatus::exit_no_freqs;
}

} // namespace driver
