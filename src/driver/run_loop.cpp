#include "driver/run_loop.hpp"

#include "console/layout.hpp"

#include <chrono>

namespace driver {

std::vector<capture::RecordFeed*> RunLoop::feeds(Sites& sites)
{
    std::vector<capture::RecordFeed*> out;
    for (const auto& s : sites) out.push_back(&s->feed);
    return out;
}

void RunLoop::run()
{
    session_.loop_running = true;
    loop_.run();
    session_.loop_running = false;
}

bool RunLoop::manual()
{
    namespace layout = console::layout;
    // The prompts are the first site's: the terminal shows it while they are up.
    sites_.shown = 0;
    site::Site& site = sites_.first();
    tracking::Tracking& tracking = *site.tracking;
    if (auto* list = tracking.list_follower()) {
        id_entry_.enter_follow_list(*list);
    } else {
        id_entry_.enter_id({{layout::manual_title.column, layout::manual_title.row,
                             "Connect Ports:        Com1 .. Pro 2006 / Optoscan 456"},
                            {layout::manual_slicer.column, layout::manual_slicer.row,
                             "                      Com2 .. Slicer Unit"}});
    }
    if (session_.termination_requested()) return true;   // the next pass ends the run as Ctrl-X does
    if (id_entry_.restart(site)) return true;
    if (session_.wait_given_up) shut_down();   // ended while the table's FIFO waited: as Ctrl-X does
    return false;
}

void RunLoop::shut_down()
{
    for (const auto& s : sites_) {
        s->tracking->close_log();
        s->tracking->scanner().local();
    }
    session_.screen.clrscr();
}

bool RunLoop::key(int ch)
{
    if (ch != key_next_site || sites_.size() < 2) return false;
    sites_.shown = (sites_.shown + 1) % sites_.size();
    heartbeat_.refresh(true);
    return true;
}

void RunLoop::take(std::size_t feed, std::span<const std::uint16_t> records)
{
    sites_.list[feed]->take(records, [this] { heartbeat_.refresh(false); });
}

bool RunLoop::idle()
{
    bool all_ended = true;
    for (const auto& s : sites_) {
        const capture::EdgeSource& source = *s->source;
        if (!source.finished() || s->feed.has_unread()) {
            all_ended = false;
            continue;
        }
        // A damaged file ends the run badly, with everything before the fault decoded.
        if (heartbeat_.note_input_ended(*s) && session_.options.headless && !source.error().empty())
            heartbeat_.fail_source(*s);
    }
    if (all_ended && session_.options.headless) return false;   // nothing more can come
    heartbeat_.refresh(false);
    for (const auto& s : sites_) s->events.flush();   // the decoder has run dry: a reader gets what there is
    // Woken by a batch of records or a live block; the timeout bounds how
    // late the key poll, the screen and the end of a file source are seen:
    // 10 ms is quick for a key and costs a hundred wake-ups a second.
    site::Site* waiting = &sites_.first();
    for (const auto& s : sites_)
        if (!s->source->finished()) {
            waiting = s.get();
            break;
        }
    waiting->feed.wait_for_records(std::chrono::milliseconds(10));
    return true;
}

} // namespace driver
