/*
 * Holds the scanner on one entered ID's channel, with cActive_ as the switch: 'F' lets a matching
 * message tune, and 'T' blocks further tunes until park() sets 'F' again. tune() changes state
 * only once the frequency has been found, parsed and sent, so after a failure the next matching
 * message tries again.
 */
#include "tracking/follower.hpp"

#include "console/layout.hpp"

#include <string>

namespace tracking {

void Follower::following_step(const decode::ccdat& info)
{
    if (info.id != iId_ || cActive_ != 'F') return;
    tune(info.lcn);
}

bool Follower::tune(int lcn)
{
    const char* freq = freqs_.frequency(lcn);
    if (!freq || !link_.parse_string(freq) || !link_.tune_freq(freq)) {
        events_.warning("No frequency for LCN " + std::to_string(lcn));
        return false;
    }
    iActId_ = static_cast<std::int16_t>(lcn);
    events_.tune(lcn, freq);
    // Counted before draw_hits(), which prints lCount_.
    ++lCount_;
    ++tunes_;
    screen_.gotoxy(console::layout::radio_tuned.column, console::layout::radio_tuned.row);
    screen_.printf("Radio Tuned");
    draw_hits();
    cActive_ = 'T';
    return true;
}

// park() leaves iActId_ as it is, so the same LCN going idle again parks again.
void Follower::park_step(std::int16_t lcn)
{
    if (iActId_ != lcn) return;
    park();
}

void Follower::park()
{
    // A failed send skips only the event; the state still becomes 'F'.
    if (park_ && link_.parse_string(park_->c_str()) && link_.tune_freq(park_->c_str())) events_.park(*park_);
    // The run is one column longer than the row has left: its last space
    // lands on (1, 11), a cell nothing else uses.
    screen_.gotoxy(console::layout::radio_tuned.column, console::layout::radio_tuned.row);
    screen_.printf("%22s", "");
    cActive_ = 'F';
}

void Follower::draw_panel()
{
    screen_.gotoxy(console::layout::panel_column, console::layout::entered_id_row);
    screen_.cprintf("Entered Id: %03X", iId_);
    screen_.gotoxy(console::layout::panel_column, console::layout::hits_row);
    screen_.cprintf("Hits:");
    draw_hits();
}

void Follower::draw_hits()
{
    screen_.gotoxy(console::layout::hits_count.column, console::layout::hits_count.row);
    screen_.cprintf("%6ld", static_cast<long>(lCount_));
}

} // namespace tracking
