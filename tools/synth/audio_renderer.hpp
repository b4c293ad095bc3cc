// The control channel as a receiver's discriminator puts it out: the level
// changes of a Generator shaped by a Gaussian low-pass, with white noise, a
// DC offset and a slow drift, sampled at a sound card's rate.
//
// Gaussian filter: BT 0.5 by default, the usual choice for 9600 bit/s FSK
// data radios; a lower BT makes neighbouring bits bleed into each other.
// Clock offset and inverted polarity come from the Generator's line options
// (the bit rate is offset, the sample clock is exact). Seeded: the same
// options give the same samples.
#pragma once

#include "tools/synth/generator.hpp"
#include "tools/synth/random.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace synth {

struct AudioOptions {
    long rate_hz = 48000;            // samples per second, 8000..384000
    double bt = 0.5;                 // Gaussian filter: 3 dB bandwidth times bit time, 0.2..2
    double amplitude = 0.25;         // peak of the clean signal, full scale
    std::optional<double> snr_db;    // signal power (amplitude squared) over the noise power in 0..rate/2; none: no noise
    double dc = 0.0;                 // DC offset, as a share of the swing (twice the amplitude)
    double drift = 0.0;              // peak of a slow sine drift on top, share of the swing
    double drift_hz = 0.2;           // its frequency
    std::uint64_t seed = 1;
};

// One sentence naming the bad setting, or empty when all are usable.
std::string check_audio_options(const AudioOptions& options);

class AudioRenderer {
public:
    // `options` must pass check_audio_options; `gen` must be fresh and outlive the renderer.
    AudioRenderer(Generator& gen, const AudioOptions& options);

    // Up to n samples, full scale and clipped to [-1, 1]; fewer only at the end.
    std::size_t render(float* out, std::size_t n);

    std::uint64_t total_samples() const { return total_; }
    // Power the noise is set against, full scale squared: that of the
    // square bit stream, amplitude squared.
    double signal_power() const { return signal_power_; }
    double noise_sigma() const { return noise_sigma_; }

private:
    static constexpr std::size_t table_size = 2049;   // step response over +-reach
    static constexpr std::size_t max_pending = 64;     // edges within reach of a sample

    double step(double dt_ticks) const;   // Gaussian step response, 0..1
    void pull_edges(double until_ticks);

    Generator& gen_;
    AudioOptions options_;
    double sigma_ticks_;                  // of the Gaussian impulse response
    double reach_ticks_;                  // step is settled beyond this
    std::array<double, table_size> table_{};
    double signal_power_ = 0;
    double noise_sigma_ = 0;
    Random noise_;

    std::uint64_t total_;                 // samples in the stream
    std::uint64_t n_ = 0;                 // next sample
    double settled_ = 0;                  // -1 or +1: level of everything before the pending edges
    struct Pending {
        double time_ticks;
        double jump;                      // +2 or -2
    };
    double last_level_ = 0;               // -1 or +1: after the newest pending edge
    std::array<Pending, max_pending> pending_{};
    std::size_t first_ = 0, count_ = 0;  // ring of pending edges
    bool more_edges_ = true;
    Edge ahead_{};                        // pulled from the generator, not yet pending
    bool have_ahead_ = false;
};

} // namespace synth
