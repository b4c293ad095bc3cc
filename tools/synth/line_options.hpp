// How the line between the site and the slicer spoils the signal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace synth {

struct Gap {
    double start_s = 0.0;   // the line stops changing here, seconds
    double length_s = 0.0;  // for this long; the site goes on sending meanwhile
};

struct LineOptions {
    double bit_rate = 9600.0;      // the site's nominal bit rate, bit/s
    double rate_ppm = 0.0;         // bit rate offset from the nominal rate, parts per million
    double jitter_ticks = 0.0;     // standard deviation of Gaussian jitter on every data edge, ticks
    double bit_error_rate = 0.0;   // chance that a bit goes out inverted, 0..1
    double glitches_per_s = 0.0;   // mean rate of short pulses, Poisson, per second
    double glitch_ticks = 20.0;    // length of one pulse, ticks
    std::optional<double> invert_from_s;  // polarity inverted from this time on, seconds (0: from the start)
    std::vector<Gap> gaps;         // silences: no edges, the line holds its level
    std::uint64_t seed = 1;
};

// One sentence naming the bad setting, or empty when all are usable.
std::string check_line_options(const LineOptions& line);

} // namespace synth
