#include "driver/run_loop.hpp"

#include <chrono>
#include <thread>

namespace driver {

bool RunLoop::manual()
{
    id_entry_.enter_id({{15, 7, "Connect Ports:        Com1 .. Pro 2006 / Optoscan 456"},
                        {15, 9, "                      Com2 .. Slicer Unit"}});
    if (session_.termination_requested()) return true;   // the next pass ends the run as Ctrl-X does
    tracking::Tracking& tracking = *parts_.tracking;
    tracking.reset_hits();
    tracking.scanner().local();
    tracking.scanner().remote();
    tracking.scanner().init_array();
    return id_entry_.set_up();
}

void RunLoop::shut_down()
{
    parts_.tracking->close_log();
    parts_.tracking->scanner().local();
    session_.screen.clrscr();
}

void RunLoop::take(std::uint16_t record)
{
    ++status_.records;
    parts_.clock.ticks += capture::record_duration(record);
    const bool recorded = !parts_.recorder || parts_.recorder->write(record);
    parts_.chain->clock.proc_edge(record);
    status_line_.tell_first_failures(recorded);
    if ((status_.records & 1023) == 0) status_line_.refresh(false);
}

bool RunLoop::idle()
{
    const capture::EdgeSource& source = *parts_.source;
    if (source.finished() && !parts_.ring.has_unread()) {
        status_line_.note_input_ended();
        if (session_.options.headless) {
            // A damaged file ends the run badly, with everything before the
            // fault decoded; its sentence is already among the warnings.
            if (!source.error().empty()) status_.end_with(RunStatus::exit_bad_input, source.error());
            return false;   // nothing more can come
        }
    }
    status_line_.refresh(false);
    std::this_thread::sleep_for(std::chrono::microseconds(session_.options.headless ? 50 : 1000));
    return true;
}

} // namespace driver
