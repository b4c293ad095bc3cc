// Tells the control receiver of each channel assignment the decoder hears,
// with its band sample, so that the voice channels can settle which table
// frequency the control carrier is.
#pragma once

#include "iq/control_receiver.hpp"
#include "tracking/event_stream.hpp"
#include "tracking/tracker.hpp"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

namespace iq {

class AssignmentFeed final : public tracking::ChannelEvents {
public:
    using FreqOf = std::function<const char*(int lcn)>;   // the table's, or null

    AssignmentFeed(const tracking::StreamClock& clock, ControlReceiver& control, double band_rate_hz, FreqOf freq_of)
        : clock_(clock), control_(control), rate_hz_(band_rate_hz), freq_of_(std::move(freq_of))
    {
    }

    void show_active(decode::ccdat info) override
    {
        if (!control_.locked() || control_.settled()) return;
        if (const char* f = freq_of_(info.lcn))
            control_.assigned(std::atof(f) * 1e6, static_cast<std::uint64_t>(std::llround(clock_.seconds() * rate_hz_)));
    }
    void show_inactive(std::int16_t) override {}

private:
    const tracking::StreamClock& clock_;
    ControlReceiver& control_;
    const double rate_hz_;
    FreqOf freq_of_;
};

} // namespace iq
