#include "tools/synth/generator.hpp"

#include <algorithm>
#include <cmath>

namespace synth {

Generator::Generator(const Site& site, CallSource& calls, const LineOptions& line, FrameListener* listener)
    : scheduler_(site, calls, line.seed),
      line_(line),
      listener_(listener),
      period_(ticks_per_second / (line.bit_rate * (1.0 + line.rate_ppm * 1e-6))),
      frame_count_(static_cast<std::uint64_t>(std::ceil(site.duration_s * ticks_per_second / (frame_bits * period_)))),
      end_ticks_(static_cast<double>(frame_count_) * frame_bits * period_),
      errors_(line.seed * 4 + 1),
      jitter_(line.seed * 4 + 2),
      glitches_(line.seed * 4 + 3)
{
    // Seconds to ticks once; overlapping silences become one.
    std::vector<Gap>& gaps = line_.gaps;
    std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.start_s < b.start_s; });
    std::vector<Gap> merged;
    for (Gap g : gaps) {
        g.start_s *= ticks_per_second;
        g.length_s *= ticks_per_second;
        if (!merged.empty() && g.start_s <= merged.back().start_s + merged.back().length_s)
            merged.back().length_s = std::max(merged.back().length_s, g.start_s + g.length_s - merged.back().start_s);
        else
            merged.push_back(g);
    }
    gaps = std::move(merged);

    if (fetch_frame()) {
        walk_level_ = frame_.bits[0];
        signal_ = walk_level_;
        signal_at_ = next_signal_toggle();
    }
    if (line_.invert_from_s) {
        const double at = *line_.invert_from_s * ticks_per_second;
        if (at <= 0.0)
            invert_ = 1;
        else
            invert_at_ = at;
    }
    if (line_.glitches_per_s > 0.0)
        glitch_at_ = glitches_.exponential(ticks_per_second / line_.glitches_per_s);
    if (!gaps.empty() && gaps[0].start_s <= 0.0)
        in_gap_ = true;
    initial_level_ = emitted_ = signal_ ^ invert_;
}

bool Generator::fetch_frame()
{
    if (frames_made_ == frame_count_)
        return false;
    frame_.index = frames_made_++;
    frame_.start_s = static_cast<double>(frame_.index) * frame_bits * period_ / ticks_per_second;
    frame_.messages[0] = scheduler_.next(frame_.start_s);
    frame_.messages[1] = scheduler_.next(frame_.start_s);
    encode_frame(frame_);
    if (line_.bit_error_rate > 0.0)
        for (auto& b : frame_.bits)
            if (errors_.uniform() < line_.bit_error_rate)
                b ^= 1;
    if (listener_)
        listener_->on_frame(frame_);
    return true;
}

double Generator::next_signal_toggle()
{
    for (;;) {
        ++bit_index_;
        if (++bit_pos_ == frame_bits) {
            if (!fetch_frame())
                return never;
            bit_pos_ = 0;
        }
        if (frame_.bits[bit_pos_] != walk_level_)
            break;
    }
    walk_level_ ^= 1;
    double t = static_cast<double>(bit_index_) * period_;
    if (line_.jitter_ticks > 0.0)
        t += line_.jitter_ticks * jitter_.gaussian();
    // Jitter never reorders edges or moves one before the stream starts.
    last_signal_ = std::max(t, last_signal_);
    return last_signal_;
}

double Generator::next_gap_event() const
{
    if (gap_ == line_.gaps.size())
        return never;
    const Gap& g = line_.gaps[gap_];
    return in_gap_ ? g.start_s + g.length_s : g.start_s;
}

double Generator::next_event() const
{
    return std::min({signal_at_, glitch_at_, invert_at_, next_gap_event()});
}

bool Generator::next(Edge& e)
{
    for (;;) {
        const double t = next_event();
        if (t >= end_ticks_) {
            while (fetch_frame()) {}
            return false;
        }
        // Everything due at t happens at once: changes at the same instant may cancel.
        while (next_event() == t) {
            if (signal_at_ == t) {
                signal_ ^= 1;
                signal_at_ = next_signal_toggle();
            }
            if (glitch_at_ == t) {
                glitch_ ^= 1;
                glitch_at_ = glitch_ ? t + line_.glitch_ticks
                                     : t + glitches_.exponential(ticks_per_second / line_.glitches_per_s);
            }
            if (invert_at_ == t) {
                invert_ ^= 1;
                invert_at_ = never;
            }
            if (next_gap_event() == t) {
                if (in_gap_)
                    ++gap_;
                in_gap_ = !in_gap_;
            }
        }
        const int level = signal_ ^ glitch_ ^ invert_;
        if (!in_gap_ && level != emitted_) {
            emitted_ = level;
            e = Edge{t, level};
            return true;
        }
    }
}

} // namespace synth
