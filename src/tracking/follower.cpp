#include "tracking/follower.hpp"

#include <string>

namespace tracking {

void Follower::following_step(const decode::ccdat& info)
{
    if (info.id != iId_ || cActive_ != 'F') return;
    const char* freq = freqs_.frequency(info.lcn);
    if (!freq || !link_.parse_string(freq) || !link_.tune_freq(freq)) {
        events_.warning("No frequency for LCN " + std::to_string(info.lcn));
        return;
    }
    iActId_ = info.lcn;
    events_.tune(info.lcn, freq);
    ++lCount_;
    screen_.gotoxy(60, 10);
    screen_.printf("Radio Tuned");
    draw_hits();
    cActive_ = 'T';
}

void Follower::park_step(std::int16_t lcn)
{
    if (iActId_ != lcn) return;
    const char* park = scanner::FrequencyTable::clear_freq;
    if (link_.parse_string(park) && link_.tune_freq(park)) events_.park(park);
    // The run is one column longer than the row has left: its last space
    // lands on (1, 11), a cell nothing else uses.
    screen_.gotoxy(60, 10);
    screen_.printf("%22s", "");
    cActive_ = 'F';
}

void Follower::draw_hits()
{
    screen_.gotoxy(69, 8);
    screen_.cprintf("%6ld", static_cast<long>(lCount_));
}

} // namespace tracking
