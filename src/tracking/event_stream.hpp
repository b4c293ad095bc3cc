// Machine-readable account of a run: one JSON object a line, keys in a fixed
// order, stamped with stream time and wall-clock time. IDs are written as the
// screen shows them, three hex digits. Also keeps the warnings for the status line.
#pragma once

#include "decode/ccdat.hpp"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace tracking {

// Stream time: the durations of the records taken, in timer ticks.
struct StreamClock {
    static constexpr double ticks_per_second = 1193182.0;
    std::uint64_t ticks = 0;
    double seconds() const { return static_cast<double>(ticks) / ticks_per_second; }
};

struct RunCounts {
    std::uint64_t records = 0;   // edge records taken from the ring
    std::uint64_t bits = 0;      // bits out of the bit clock
    std::uint64_t syncs = 0;     // syncs accepted
    std::uint64_t messages = 0;  // messages with good parity
    std::uint64_t bad = 0;       // messages dropped for parity
    std::uint64_t lost = 0;      // records lost to ring overrun
};

class EventStream {
public:
    explicit EventStream(const StreamClock& clock) : clock_(clock) {}
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // "-" is standard output. False (and no stream) when the file cannot be written.
    bool open(const std::string& path);
    bool enabled() const { return out_ != nullptr; }

    void msg(const decode::ccdat& m);
    void sysid(int id);
    void active(int lcn, int id, int stat, int cmd);
    void inactive(int lcn, int id);   // id: the one that left the channel
    void tune(int lcn, const std::string& freq);
    void park(const std::string& freq);
    void logged(int id);
    void polarity(bool invert);
    void warning(const std::string& text);   // also counted and kept for the status line
    void end(const RunCounts& counts);

    int warnings() const { return warnings_; }
    const std::string& last_warning() const { return last_warning_; }

private:
    void line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    const char* wall_now();   // ISO 8601 UTC with milliseconds


    const StreamClock& clock_;
    std::FILE* out_ = nullptr;
    bool owned_ = false;
    int warnings_ = 0;
    std::string last_warning_;
    std::time_t wall_second_ = -1;
    char wall_prefix_[32] = {};
    char wall_[40] = {};
};

} // namespace tracking
