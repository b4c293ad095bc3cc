#include "driver/run_loop.hpp"

#include "console/layout.hpp"

#include <chrono>

namespace driver {

void RunLoop::run()
{
    session_.loop_running = true;
    loop_.run();
    session_.loop_running = false;
}

bool RunLoop::manual()
{
    namespace layout = console::layout;
    tracking::Tracking& tracking = *parts_.tracking;
    if (auto* list = tracking.list_follower()) {
        id_entry_.enter_follow_list(*list);
    } else {
        id_entry_.enter_id({{layout::manual_title.column, layout::manual_title.row,
                             "Connect Ports:        Com1 .. Pro 2006 / Optoscan 456"},
                            {layout::manual_slicer.column, layout::manual_slicer.row,
                             "                      Com2 .. Slicer Unit"}});
    }
    if (session_.termination_requested()) return true;   // the next pass ends the run as Ctrl-X does
    if (id_entry_.restart()) return true;
    if (session_.wait_given_up) shut_down();   // ended while the table's FIFO waited: as Ctrl-X does
    return false;
}

void RunLoop::shut_down()
{
    parts_.tracking->close_log();
    parts_.tracking->scanner().local();
    session_.screen.clrscr();
}

void RunLoop::take(std::span<const std::uint16_t> records)
{
    decode::BitClock& clock = parts_.chain->clock;
    iq::CallVoice* const voice = parts_.voice.get();
    capture::RecordWriter* const recorder = parts_.recorder.get();
    ControlRigHunt* const hunt = parts_.control_rig_hunt.get();
    for (const std::uint16_t record : records) {
        ++status_.records;
        parts_.clock.ticks += capture::record_duration(record);
        if (voice) voice->heard(parts_.clock.ticks);
        const bool recorded = !recorder || recorder->write(record);
        clock.proc_edge(record);
        if (hunt) hunt->tick(parts_.clock.ticks, parts_.chain->sync.syncs);
        heartbeat_.watch_syncs();
        heartbeat_.tell_first_failures(recorded);
        if ((status_.records & 1023) == 0) heartbeat_.refresh(false);
    }
}

bool RunLoop::idle()
{
    const capture::EdgeSource& source = *parts_.source;
    if (source.finished() && !parts_.feed.has_unread()) {
        heartbeat_.note_input_ended();
        if (session_.options.headless) {
            // A damaged file ends the run badly, with everything before the
            // fault decoded.
            if (!source.error().empty()) heartbeat_.fail_source();
            return false;   // nothing more can come
        }
    }
    heartbeat_.refresh(false);
    parts_.events.flush();   // the decoder has run dry: a reader gets what there is
    // Woken by a batch of records or a live block; the timeout bounds how
    // late the key poll, the screen and the end of a file source are seen:
    // 10 ms is quick for a key and costs a hundred wake-ups a second.
    parts_.feed.wait_for_records(std::chrono::milliseconds(10));
    return true;
}

} // namespace driver
