// The time a call starts and ends: the wall clock for a live source; for a
// file, the run's start plus stream time, so a replayed day keeps its
// durations however fast it is read.
#pragma once

#include "tracking/event_stream.hpp"

#include <chrono>
#include <cstdint>

namespace tracking {

class CallClock {
public:
    CallClock(const StreamClock& stream, bool live, std::int64_t run_start_ms)
        : stream_(stream), live_(live), run_start_ms_(run_start_ms) {}

    static std::int64_t wall_ms()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }

    std::int64_t now_ms() const
    {
        if (live_) return wall_ms();
        return run_start_ms_ + static_cast<std::int64_t>(stream_.seconds() * 1000.0 + 0.5);
    }
    double stream_s() const { return stream_.seconds(); }

private:
    const StreamClock& stream_;
    bool live_;
    std::int64_t run_start_ms_;
};

} // namespace tracking
