// Following the entered ID: tune the scanner to the channel it is given,
// count the hit, and send the scanner to the park frequency when that
// channel falls idle. One call is followed at a time.
#pragma once

#include "console/text_screen.hpp"
#include "decode/ccdat.hpp"
#include "scanner/frequency_table.hpp"
#include "scanner/scanner_link.hpp"
#include "tracking/event_stream.hpp"

#include <cstdint>

namespace tracking {

class Follower {
public:
    Follower(console::TextScreen& screen, EventStream& events, scanner::ScannerLink& link,
             const scanner::FrequencyTable& freqs, std::int16_t iId)
        : screen_(screen), events_(events), link_(link), freqs_(freqs), iId_(iId) {}

    // In show_active, after the line is drawn: tunes when info carries iId
    // and nothing is followed. An LCN without a frequency tunes nothing and
    // is warned.
    void following_step(const decode::ccdat& info);
    // In show_inactive, before the line is blanked: parks when lcn is the
    // LCN last tuned, whatever the state.
    void park_step(std::int16_t lcn);

    void draw_hits();  // lCount at (69, 8)
    void set_id(std::int16_t id) { iId_ = id; }
    void reset_hits() { lCount_ = 0; }

    std::int16_t iId() const { return iId_; }
    char cActive() const { return cActive_; }
    std::int16_t iActId() const { return iActId_; }
    std::int32_t lCount() const { return lCount_; }

private:
    console::TextScreen& screen_;
    EventStream& events_;
    scanner::ScannerLink& link_;
    const scanner::FrequencyTable& freqs_;
    std::int16_t iId_;           // the followed ID; above 0x7FF it never matches
    char cActive_ = 'F';         // 'F' free, 'T' tuned to the followed ID's channel
    std::int16_t iActId_ = 0;    // LCN last tuned for the followed ID, 0 = none yet
    std::int32_t lCount_ = 0;    // tunings since the ID was last entered
};

} // namespace tracking
