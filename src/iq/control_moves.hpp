// The main flow's side of a hunt: before the first message of the control
// channel found, whoever cares is told where it went and when the old one
// was lost, so the calls open then end there and the new one's messages
// find them already closed. Sits between the decoder and the tracker.
#pragma once

#include "decode/ccdat.hpp"
#include "iq/control_hunt.hpp"
#include "tracking/event_stream.hpp"

#include <cstdint>
#include <functional>
#include <utility>

namespace iq {

struct ControlMove {
    double from_hz = 0, to_hz = 0;
    double lost_s = 0;    // stream time of the old channel's last message
    double found_s = 0;   // stream time the new one's band begins
};

class ControlMoves final : public decode::MessageSink {
public:
    using Moved = std::function<void(const ControlMove&)>;
    // Nothing is ever told through it without a hunt: its messages pass as they come.
    ControlMoves(decode::MessageSink& next, const ControlHunt* hunt, const tracking::StreamClock& clock, Moved moved)
        : next_(next), hunt_(hunt), clock_(clock), moved_(std::move(moved))
    {
    }

    void show(decode::ccdat info) override
    {
        if (hunt_ && hunt_->moves() != seen_) look();
        next_.show(info);
    }
    void polarity(bool invert) override { next_.polarity(invert); }

private:
    void look()
    {
        const std::uint64_t moves = hunt_->moves();
        // The new channel's band may begin a little before its crossings are stamped; its
        // messages come well after the old one's last, which ended the silence that set off the search.
        constexpr std::uint64_t slack = static_cast<std::uint64_t>(ControlHunt::ticks_per_second);
        if (clock_.ticks + slack < hunt_->moved_ticks()) return;
        seen_ = moves;
        const double tps = ControlHunt::ticks_per_second;
        moved_({hunt_->moved_from_hz(), hunt_->moved_to_hz(), static_cast<double>(hunt_->lost_ticks()) / tps,
                static_cast<double>(hunt_->moved_ticks()) / tps});
    }

    decode::MessageSink& next_;
    const ControlHunt* hunt_;
    const tracking::StreamClock& clock_;
    Moved moved_;
    std::uint64_t seen_ = 0;
};

} // namespace iq
