// Per-LCN activity from the stream of good messages: who holds each channel,
// and a countdown in good messages after which the channel counts as idle.
// Also the system ID and the spinner on the top row.
#pragma once

#include "console/text_screen.hpp"
#include "decode/ccdat.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/status_codes.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace tracking {

// What happens when a channel line gets a new ID or falls idle.
class ChannelEvents {
public:
    virtual ~ChannelEvents() = default;
    virtual void show_active(decode::ccdat info) = 0;
    virtual void show_inactive(std::int16_t lcn) = 0;
};

class Tracker : public decode::MessageSink {
public:
    // nucha is clamped to 3..31, the range the command line allows.
    Tracker(console::TextScreen& screen, EventStream& events, ChannelEvents& channels, int nucha);

    void show(decode::ccdat info) override;
    // "INVERT" over the end of the panel's port line, or blanks when it flips back.
    void polarity(bool invert) override;
    // Also told of every channel that gets an ID or falls idle, after the screen.
    void add_observer(ChannelEvents* observer) { observers_.push_back(observer); }

    // Screen set-up: every channel idle, no ID shown; sysid and the spinner stay.
    void reset();

    int nucha() const { return nucha_; }
    std::int16_t acn(int lcn) const { return acn_[lcn]; }
    std::int16_t aid(int lcn) const { return aid_[lcn]; }
    std::int16_t sysid() const { return sysid_; }
    const StatusCodes& statuses() const { return statuses_; }

private:
    console::TextScreen& screen_;
    EventStream& events_;
    ChannelEvents& channels_;
    std::vector<ChannelEvents*> observers_;
    StatusCodes statuses_;
    int nucha_;
    std::array<std::int16_t, 33> acn_{};  // countdown in good messages, 0 = idle; by LCN
    std::array<std::int16_t, 33> aid_{};  // ID on the channel's line, -1 = none; by LCN
    std::int16_t nacn_ = 0;               // channels the last sweep found counting
    std::int16_t sysid_ = 0;              // system ID last drawn
    std::int16_t idup_ = 0;               // spinner character last drawn, index into dup
    std::int16_t cdup_ = 0;               // calls since the spinner last moved
};

} // namespace tracking
