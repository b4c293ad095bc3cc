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
#include <optional>
#include <string>

namespace tracking {

class Follower {
public:
    // park: the frequency string sent when a followed call ends; none
    // leaves the scanner where it is.
    Follower(console::TextScreen& screen, EventStream& events, scanner::ScannerLink& link,
             const scanner::FrequencyTable& freqs, std::int16_t iId,
             std::optional<std::string> park = std::string(scanner::FrequencyTable::clear_freq))
        : screen_(screen), events_(events), link_(link), freqs_(freqs), iId_(iId), park_(std::move(park)) {}
    virtual ~Follower() = default;
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // In show_active, after the line is drawn: tunes when info carries iId
    // and nothing is followed. An LCN without a frequency tunes nothing and
    // is warned.
    virtual void following_step(const decode::ccdat& info);
    // In show_inactive, before the line is blanked: parks when lcn is the
    // LCN last tuned, whatever the state.
    virtual void park_step(std::int16_t lcn);
    // After every good message, with the run's clock in milliseconds.
    virtual void tick(std::int64_t /*now_ms*/) {}
    // The screen set-up has forgotten every channel (the M key); the state
    // of one followed ID stays as it is.
    virtual void reset() {}

    // The panel's "Entered Id" line and the hit count, drawn by the set-up.
    virtual void draw_panel();
    void draw_hits();  // lCount at (69, 8)
    void set_id(std::int16_t id) { iId_ = id; }
    void reset_hits() { lCount_ = 0; }

    // The LCN the scanner is tuned to for a followed call, 0 when none.
    virtual int tuned_lcn() const { return cActive_ == 'T' ? iActId_ : 0; }
    std::int16_t iId() const { return iId_; }
    char cActive() const { return cActive_; }
    std::int16_t iActId() const { return iActId_; }
    std::int32_t lCount() const { return lCount_; }
    // Every tune made since the start, never reset: a new count is a new followed call.
    std::uint64_t tunes() const { return tunes_; }

protected:
    // Sends LCN lcn's frequency, counts the hit and shows "Radio Tuned";
    // false (warned, nothing changed) when the LCN has no frequency.
    bool tune(int lcn);
    // The park frequency, if any, and "Radio Tuned" erased; state "F".
    void park();

    console::TextScreen& screen_;
    EventStream& events_;

private:
    scanner::ScannerLink& link_;
    const scanner::FrequencyTable& freqs_;
    std::int16_t iId_;           // the followed ID; above 0x7FF it never matches
    std::optional<std::string> park_;
    char cActive_ = 'F';         // 'F' free, 'T' tuned to the followed ID's channel
    std::int16_t iActId_ = 0;    // LCN last tuned for the followed ID, 0 = none yet
    std::int32_t lCount_ = 0;    // tunings since the ID was last entered
    std::uint64_t tunes_ = 0;
};

} // namespace tracking
