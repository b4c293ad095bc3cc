#include "tools/synth/iq_renderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

namespace synth {

namespace {
constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double cnr_bandwidth_hz = 25000.0;

// The plain product: the standard one's care for infinities costs more than the rest of a sample.
template <class T> std::complex<T> times(std::complex<T> a, std::complex<T> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
constexpr double full_scale_rms = 0.25;   // the whole band's level: room for peaks before clipping
}

std::string check_iq_options(const IqOptions& o)
{
    if (!(o.rate_hz >= 48000 && o.rate_hz <= 20000000))
        return "The IQ rate must lie between 48000 and 20000000 samples a second.";
    if (!(std::abs(o.freq_ppm) <= 200.0))
        return "The frequency error must lie between -200 and 200 ppm.";
    if (o.cnr_db && !(*o.cnr_db >= -10.0 && *o.cnr_db <= 100.0))
        return "The carrier-to-noise ratio must lie between -10 and 100 dB.";
    const double half = static_cast<double>(o.rate_hz) / 2.0;
    if (std::abs(o.control_mhz - o.center_mhz) * 1e6 + o.data_deviation_hz + 12500.0 > half)
        return "The control channel lies outside the band; bring --control and --center closer or raise --iq-rate.";
    if (o.move_at_s >= 0 && std::abs(o.move_to_mhz - o.center_mhz) * 1e6 + o.data_deviation_hz + 12500.0 > half)
        return "The control channel's new frequency lies outside the band; bring it and --center closer or raise --iq-rate.";
    if (!(o.data_deviation_hz > 0 && o.data_deviation_hz <= 10000 && o.voice_deviation_hz > 0 &&
          o.voice_deviation_hz <= 10000))
        return "A deviation must lie between 0 and 10000 Hz, 0 excluded.";
    return {};
}

int control_lcn(const IqOptions& o)
{
    for (const auto& [lcn, mhz] : o.lcn_mhz)
        if (std::abs(mhz - o.control_mhz) < 0.0005)
            return lcn;
    return 0;
}

namespace {
// The standard normal's quantiles at (k + 0.5) / 65536. Two of them summed
// reach past 5 sigma, which is all the noise of a test needs.
const std::array<float, 65536>& normal_quantiles()
{
    static const std::array<float, 65536> table = [] {
        std::array<float, 65536> t{};
        for (std::size_t k = 0; k < t.size(); ++k) {
            const double p = (static_cast<double>(k) + 0.5) / static_cast<double>(t.size());
            double lo = -10, hi = 10;
            for (int step = 0; step < 60; ++step) {
                const double mid = (lo + hi) / 2;
                (0.5 * std::erfc(-mid / std::numbers::sqrt2) < p ? lo : hi) = mid;
            }
            t[k] = static_cast<float>((lo + hi) / 2);
        }
        return t;
    }();
    return table;
}
} // namespace

ControlMove control_move(const IqOptions& o)
{
    ControlMove m;
    if (o.move_at_s < 0) return m;
    m.at_s = o.move_at_s;
    m.old_to_voice = o.old_control_to_voice;
    for (const auto& [lcn, mhz] : o.lcn_mhz)
        if (std::abs(mhz - o.move_to_mhz) < 0.0005) m.to_lcn = lcn;
    return m;
}

double call_tone_hz(std::size_t call_index) { return 400.0 + 100.0 * static_cast<double>(call_index % 26); }

namespace {
AudioOptions data_shape(long rate_hz)
{
    AudioOptions a;
    a.rate_hz = rate_hz;
    a.amplitude = 1.0;   // the shaped bit stream, -1..1
    return a;
}
}

IqRenderer::IqRenderer(Generator& gen, CallSource& calls, const IqOptions& options)
    : options_(options),
      data_(gen, data_shape(options.rate_hz)),
      calls_(calls),
      noise_(options.seed * 7 + 3),
      total_(data_.total_samples()),
      control_lcn_(control_lcn(options)),
      move_(control_move(options))
{
    const double fs = static_cast<double>(options.rate_hz);
    control_step_ = offset_rad(options.control_mhz);
    if (move_.moves()) {
        moved_step_ = offset_rad(options.move_to_mhz);
        move_sample_ = static_cast<std::uint64_t>(std::llround(move_.at_s * fs));
    }
    data_step_ = two_pi * options.data_deviation_hz / fs;
    control_turn_ = std::polar(1.0, control_step_);
    data_turns_.resize(data_levels);
    for (std::size_t k = 0; k < data_levels; ++k)
        data_turns_[k] = std::polar(1.0, data_step_ * (2.0 * static_cast<double>(k) / (data_levels - 1) - 1.0));
    voice_step_ = two_pi * options.voice_deviation_hz / fs;
    // Every carrier has unit power; the noise is set against that.
    double noise_power = 0;
    if (options.cnr_db)
        noise_power = fs / cnr_bandwidth_hz / std::pow(10.0, *options.cnr_db / 10.0);
    noise_sigma_ = std::sqrt(noise_power / 2.0);
    // The gain is fixed for the whole stream, set for every carrier on at once.
    double carriers = 1;
    for (const auto& [lcn, mhz] : options.lcn_mhz)
        if (std::abs(offset_rad(mhz)) < std::numbers::pi * 0.9) carriers += 1;
    gain_ = full_scale_rms / std::sqrt(carriers + noise_power);
    coming_ = calls_.next();
    data_block_.resize(4096);
}

double IqRenderer::offset_rad(double mhz) const
{
    const double hz = (mhz - options_.center_mhz) * 1e6 + options_.freq_ppm * mhz;
    return two_pi * hz / static_cast<double>(options_.rate_hz);
}

std::vector<std::complex<float>> IqRenderer::tone_turns(double step, double tone_hz) const
{
    // The tone repeats after rate / gcd(rate, tone) samples; a rate with no
    // short common period is cut at a second, a small jump once a second.
    const auto rate = static_cast<std::uint64_t>(options_.rate_hz);
    const auto tone = static_cast<std::uint64_t>(std::llround(tone_hz));
    const std::uint64_t period = tone > 0 ? std::min<std::uint64_t>(rate / std::gcd(rate, tone), rate) : 1;
    const double tone_step = two_pi * tone_hz / static_cast<double>(options_.rate_hz);
    std::vector<std::complex<float>> turns(period);
    for (std::uint64_t k = 0; k < period; ++k) {
        const double turn = step + voice_step_ * std::sin(tone_step * static_cast<double>(k + 1));
        turns[k] = {static_cast<float>(std::cos(turn)), static_cast<float>(std::sin(turn))};
    }
    return turns;
}

void IqRenderer::start_calls(double t_s)
{
    const double fs = static_cast<double>(options_.rate_hz);
    while (coming_ && coming_->start_s <= t_s) {
        const Call c = *coming_;
        coming_ = calls_.next();
        const std::size_t index = call_index_++;
        const auto f = options_.lcn_mhz.find(c.lcn);
        if (f == options_.lcn_mhz.end() || is_control(c.lcn, c.start_s, control_lcn_, move_)) continue;
        const double step = offset_rad(f->second);
        if (std::abs(step) >= std::numbers::pi * 0.9) continue;   // outside the band
        const double tone = call_tone_hz(index);
        Call heard = c;
        // The channel the control channel moves to stops carrying the call then.
        if (move_.moves() && c.start_s < move_.at_s && c.end_s > move_.at_s && is_control(c.lcn, move_.at_s, control_lcn_, move_))
            heard.end_s = move_.at_s;
        voice_calls_.push_back({heard, f->second, tone});
        carriers_.push_back({tone_turns(step, tone), 0, {1.0f, 0.0f}, heard.end_s * fs});
    }
}

std::size_t IqRenderer::render(std::complex<float>* out, std::size_t n)
{
    const double fs = static_cast<double>(options_.rate_hz);
    std::size_t made = 0;
    while (made < n) {
        const std::size_t want = std::min(n - made, data_block_.size());
        const std::size_t got = data_.render(data_block_.data(), want);
        if (got == 0) break;
        start_calls(static_cast<double>(n_) / fs);
        for (std::size_t k = 0; k < got; ++k, ++n_) {
            if (move_.moves() && n_ == move_sample_) control_turn_ = std::polar(1.0, moved_step_);
            // The shaped data lies in -1..1: its turn is looked up, finely enough
            // that the rounding stays far below the noise.
            const float x = std::clamp(data_block_[k], -1.0f, 1.0f);
            const auto level = static_cast<std::size_t>(std::lround((x + 1.0f) * 0.5f * (data_levels - 1)));
            control_ = times(control_, times(control_turn_, data_turns_[level]));
            double i = control_.real(), q = control_.imag();
            for (Carrier& c : carriers_) {
                c.phasor = times(c.phasor, c.turns[c.next]);
                if (++c.next == c.turns.size()) c.next = 0;
                i += c.phasor.real();
                q += c.phasor.imag();
            }
            if (noise_sigma_ > 0) {
                // Four normals from one draw: 16 bits each pick a quantile.
                const std::uint64_t bits = noise_.bits();
                i += noise_sigma_ * (normal_quantiles()[bits & 0xFFFF] + normal_quantiles()[(bits >> 16) & 0xFFFF]) *
                     (1 / std::numbers::sqrt2);
                q += noise_sigma_ * (normal_quantiles()[(bits >> 32) & 0xFFFF] + normal_quantiles()[bits >> 48]) *
                     (1 / std::numbers::sqrt2);
            }
            out[made + k] = {static_cast<float>(std::clamp(gain_ * i, -1.0, 1.0)),
                             static_cast<float>(std::clamp(gain_ * q, -1.0, 1.0))};
        }
        made += got;
        control_ /= std::abs(control_);
        for (Carrier& c : carriers_) c.phasor /= std::abs(c.phasor);   // rounding would drift its level
        const double now = static_cast<double>(n_);
        std::erase_if(carriers_, [now](const Carrier& c) { return c.end_sample <= now; });
    }
    return made;
}

} // namespace synth
