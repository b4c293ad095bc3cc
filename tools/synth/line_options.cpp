#include "tools/synth/line_options.hpp"

namespace synth {

std::string check_line_options(const LineOptions& line)
{
    if (!(line.bit_rate >= 1200.0 && line.bit_rate <= 19200.0))
        return "The bit rate must lie between 1200 and 19200 bit/s.";
    if (!(line.rate_ppm > -100000.0 && line.rate_ppm < 100000.0))
        return "The rate offset must lie between -100000 and 100000 ppm.";
    if (!(line.jitter_ticks >= 0.0 && line.jitter_ticks <= 1000.0))
        return "The edge jitter must lie between 0 and 1000 ticks.";
    if (!(line.bit_error_rate >= 0.0 && line.bit_error_rate <= 1.0))
        return "The bit error rate must lie between 0 and 1.";
    if (!(line.glitches_per_s >= 0.0 && line.glitches_per_s <= 10000.0))
        return "The glitch rate must lie between 0 and 10000 per second.";
    if (!(line.glitch_ticks > 0.0 && line.glitch_ticks <= 10000.0))
        return "The glitch length must lie between 0 and 10000 ticks, 0 excluded.";
    if (line.invert_from_s && !(*line.invert_from_s >= 0.0))
        return "The polarity inversion time must not be negative.";
    for (const Gap& g : line.gaps)
        if (!(g.start_s >= 0.0 && g.length_s > 0.0))
            return "A silence gap needs a start of 0 s or later and a length above 0 s.";
    return {};
}

} // namespace synth
