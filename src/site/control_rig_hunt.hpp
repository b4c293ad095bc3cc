// A control channel received by a radio of its own (--control-rig), with
// audio or a serial slicer: when no frame sync has come for the hunt time,
// the radio is retuned through the list, each frequency held for the dwell,
// until a sync comes. Timed in stream time, record by record, so a file is
// hunted as a live radio would be. The radio that follows calls is another.
#pragma once

#include "scanner/rigctl_client.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace site {

class ControlRigHunt {
public:
    static constexpr double ticks_per_second = 1193182.0;
    struct Move {
        std::string from, to;   // "851.0125"
        double lost_s = 0;      // stream time of the last sync on the old one
    };
    using Moved = std::function<void(const Move&)>;

    // `list`: frequencies as the table writes them, the first the one tuned at the start.
    ControlRigHunt(scanner::TuneListener& rig, std::vector<std::string> list, double hunt_after_s, double dwell_s, Moved moved);

    void start();   // the radio to the first
    // After every record: stream ticks and frame syncs accepted so far.
    void tick(std::uint64_t ticks, std::uint64_t syncs)
    {
        if (syncs != syncs_seen_ || ticks >= next_due_) step(ticks, syncs);
    }
    const std::string& tuned() const { return list_[at_]; }
    bool hunting() const { return hunting_; }

private:
    void step(std::uint64_t ticks, std::uint64_t syncs);
    void retune(std::uint64_t ticks);

    scanner::TuneListener& rig_;
    std::vector<std::string> list_;
    const std::uint64_t after_ticks_, dwell_ticks_;
    Moved moved_;
    std::size_t at_ = 0;              // index of the frequency tuned
    std::size_t lost_at_ = 0;         // where it was when the syncs stopped
    std::uint64_t syncs_seen_ = 0;
    std::uint64_t last_sync_ = 0;     // ticks
    std::uint64_t lost_ticks_ = 0;    // the last sync before the hunt
    std::uint64_t next_due_ = 0;      // ticks of the next look without a sync
    bool hunting_ = false;
};

} // namespace site
