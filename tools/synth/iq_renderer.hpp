// The site as an SDR dongle records it: the control channel as a GFSK
// carrier at its offset from the capture's centre, an FM voice carrier on
// each call's channel carrying a test tone of its own, complex white noise
// at a stated carrier-to-noise ratio, and the dongle's frequency error, which
// moves every carrier by the same share of its frequency. Seeded.
#pragma once

#include "tools/synth/audio_renderer.hpp"
#include "tools/synth/call_source.hpp"
#include "tools/synth/generator.hpp"
#include "tools/synth/random.hpp"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace synth {

struct IqOptions {
    long rate_hz = 240000;                 // complex samples per second
    double center_mhz = 851.0125;          // the capture's centre
    double control_mhz = 851.0125;         // the control channel
    std::optional<double> cnr_db;          // carrier over noise in 25 kHz; none: no noise
    double freq_ppm = 0.0;                 // every carrier appears this share of its frequency high
    double data_deviation_hz = 3000.0;     // control channel's peak deviation
    double voice_deviation_hz = 2500.0;    // voice carriers' peak deviation
    std::map<int, double> lcn_mhz;         // voice channel of each LCN; a call on another LCN has no carrier
    double move_at_s = -1;                 // the control channel moves to move_to_mhz then; negative: never
    double move_to_mhz = 0;
    bool old_control_to_voice = false;     // after the move the old one carries calls; else it falls silent
    std::uint64_t seed = 1;
};

std::string check_iq_options(const IqOptions& o);

// The LCN of the table whose frequency the control channel uses; 0 when none
// does. A site never puts a call there, and a call sent there gets no carrier.
int control_lcn(const IqOptions& o);
// The move as the calls see it: the LCN the table gives the new frequency.
ControlMove control_move(const IqOptions& o);

// The tone each call carries, in start order: 400, 500, ... 2900 Hz, then round again.
double call_tone_hz(std::size_t call_index);

struct VoiceCall {
    Call call;
    double mhz = 0;
    double tone_hz = 0;
};

class IqRenderer {
public:
    // `gen` must be fresh and outlive the renderer; `calls` is a second,
    // fresh source of the same calls, for the voice carriers.
    IqRenderer(Generator& gen, CallSource& calls, const IqOptions& options);

    // Up to n samples, full scale (|I|, |Q| <= 1); fewer only at the end.
    std::size_t render(std::complex<float>* out, std::size_t n);
    std::uint64_t total_samples() const { return total_; }
    // Calls whose carrier has begun, in start order (for a call list).
    const std::vector<VoiceCall>& voice_calls() const { return voice_calls_; }

private:
    // A voice carrier turns by the same sequence of steps every period of
    // its tone, so the steps are made once and the carrier is a phasor
    // multiplied by them: no trigonometry per sample.
    struct Carrier {
        std::vector<std::complex<float>> turns;   // one tone period of per-sample rotations
        std::size_t next = 0;                     // the turn due
        std::complex<float> phasor{1.0f, 0.0f};
        double end_sample;
    };
    void start_calls(double t_s);
    std::vector<std::complex<float>> tone_turns(double step, double tone_hz) const;
    double offset_rad(double mhz) const;   // radians a sample, frequency error included

    IqOptions options_;
    AudioRenderer data_;
    CallSource& calls_;
    std::optional<Call> coming_;
    std::size_t call_index_ = 0;
    std::vector<VoiceCall> voice_calls_;
    std::vector<Carrier> carriers_;
    Random noise_;
    double control_step_, data_step_, voice_step_;
    static constexpr std::size_t data_levels = 1 << 16;
    std::complex<double> control_{1.0, 0.0};   // the control carrier's phasor
    std::complex<double> control_turn_;         // its turn a sample at rest
    std::vector<std::complex<double>> data_turns_;   // the data's turn a sample, by level
    double noise_sigma_ = 0;   // per component, before the gain
    double gain_ = 1;
    std::uint64_t total_, n_ = 0;
    std::vector<float> data_block_;
    int control_lcn_;
    ControlMove move_;
    double moved_step_ = 0;     // the control carrier's step after the move
    std::uint64_t move_sample_ = 0;
};

} // namespace synth
