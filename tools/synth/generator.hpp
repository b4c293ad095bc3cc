// The control channel as the slicer sees it, as a stream of exact level
// changes. Frames are made as the stream reaches them, so a stream of any
// length takes the same memory.
#pragma once

#include "tools/synth/call_source.hpp"
#include "tools/synth/frame.hpp"
#include "tools/synth/line_options.hpp"
#include "tools/synth/message_scheduler.hpp"
#include "tools/synth/random.hpp"

#include <cstdint>
#include <limits>
#include <vector>

namespace synth {

// One level change of the line.
struct Edge {
    double time_ticks = 0.0;  // since the start of the stream, fractional timer ticks (1 / 1193182 s)
    int level = 0;            // line level after the change, 0 or 1
};

// Told of every frame when the stream enters it, before any of its edges.
class FrameListener {
public:
    virtual ~FrameListener() = default;
    virtual void on_frame(const Frame& frame) = 0;
};

class Generator {
public:
    static constexpr double ticks_per_second = 1193182.0;

    // `line` must pass check_line_options; `calls` and `listener` must outlive the generator.
    Generator(const Site& site, CallSource& calls, const LineOptions& line, FrameListener* listener = nullptr);
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;

    // Line level before the first edge. With normal polarity the level is the bit.
    int initial_level() const { return initial_level_; }
    // The next level change in time order; false at the end of the stream,
    // by when every frame has been handed to the listener.
    bool next(Edge& e);

    double ticks_per_bit() const { return period_; }
    double end_ticks() const { return end_ticks_; }          // the stream ends after the last frame
    std::uint64_t frame_count() const { return frame_count_; }

private:
    static constexpr double never = std::numeric_limits<double>::infinity();

    bool fetch_frame();
    double next_signal_toggle();
    double next_gap_event() const;
    double next_event() const;

    MessageScheduler scheduler_;
    LineOptions line_;
    FrameListener* listener_;
    double period_;          // ticks per bit
    std::uint64_t frame_count_;
    double end_ticks_;

    Random errors_;          // one stream per effect, so turning one on leaves the others alone
    Random jitter_;
    Random glitches_;

    // The bit walk: the frame in hand and the last bit looked at.
    Frame frame_;
    std::uint64_t frames_made_ = 0;
    int bit_pos_ = 0;
    std::uint64_t bit_index_ = 0;
    int walk_level_ = 0;

    double signal_at_ = never;  // next data edge
    double last_signal_ = 0.0;
    double glitch_at_ = never;  // next start or end of a pulse
    double invert_at_ = never;
    std::size_t gap_ = 0;       // gap in force or next to come, in line_.gaps (sorted, merged)

    int signal_ = 0, glitch_ = 0, invert_ = 0;  // the three parts of the line level
    bool in_gap_ = false;
    int emitted_ = 0;           // level last reported
    int initial_level_ = 0;
};

} // namespace synth
