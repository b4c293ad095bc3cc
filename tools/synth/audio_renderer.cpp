#include "tools/synth/audio_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace synth {

namespace {
double gauss_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }
} // namespace

std::string check_audio_options(const AudioOptions& o)
{
    if (!(o.rate_hz >= 8000 && o.rate_hz <= 384000))
        return "The audio rate must lie between 8000 and 384000 Hz.";
    if (!(o.bt >= 0.2 && o.bt <= 2.0))
        return "The Gaussian filter's BT must lie between 0.2 and 2.";
    if (!(o.amplitude > 0.0 && o.amplitude <= 1.0))
        return "The amplitude must lie between 0 and 1 of full scale, 0 excluded.";
    if (o.snr_db && !(*o.snr_db >= -20.0 && *o.snr_db <= 100.0))
        return "The signal-to-noise ratio must lie between -20 and 100 dB.";
    if (!(o.dc >= -1.0 && o.dc <= 1.0))
        return "The DC offset must lie between -1 and 1 of the swing.";
    if (!(o.drift >= 0.0 && o.drift <= 1.0))
        return "The drift must lie between 0 and 1 of the swing.";
    if (!(o.drift_hz > 0.0 && o.drift_hz <= 100.0))
        return "The drift frequency must lie between 0 and 100 Hz, 0 excluded.";
    return {};
}

AudioRenderer::AudioRenderer(Generator& gen, const AudioOptions& options)
    : gen_(gen),
      options_(options),
      // A Gaussian of 3 dB bandwidth B has sigma = sqrt(ln 2) / (2 pi B).
      sigma_ticks_(std::sqrt(std::numbers::ln2) / (2.0 * std::numbers::pi * options.bt) * gen.ticks_per_bit()),
      reach_ticks_(5.0 * sigma_ticks_),
      noise_(options.seed * 4),
      total_(static_cast<std::uint64_t>(gen.end_ticks() / Generator::ticks_per_second *
                                        static_cast<double>(options.rate_hz)))
{
    for (std::size_t k = 0; k < table_size; ++k) {
        const double t = -reach_ticks_ + 2.0 * reach_ticks_ * static_cast<double>(k) / (table_size - 1);
        table_[k] = gauss_cdf(t / sigma_ticks_);
    }
    // The power of the square bit stream, A squared: what the shaped signal
    // has on long runs and a little more than it has on average, so the
    // noise is never lighter than the SNR says.
    signal_power_ = options.amplitude * options.amplitude;
    if (options.snr_db)
        noise_sigma_ = std::sqrt(signal_power_ / std::pow(10.0, *options.snr_db / 10.0));
    settled_ = last_level_ = gen.initial_level() ? 1.0 : -1.0;
}

double AudioRenderer::step(double dt) const
{
    if (dt <= -reach_ticks_)
        return 0.0;
    if (dt >= reach_ticks_)
        return 1.0;
    const double x = (dt + reach_ticks_) / (2.0 * reach_ticks_) * (table_size - 1);
    const auto k = std::min(static_cast<std::size_t>(x), table_size - 2);
    const double f = x - static_cast<double>(k);
    return table_[k] + f * (table_[k + 1] - table_[k]);
}

void AudioRenderer::pull_edges(double until)
{
    while (more_edges_) {
        if (!have_ahead_) {
            more_edges_ = have_ahead_ = gen_.next(ahead_);
            if (!more_edges_)
                return;
        }
        if (ahead_.time_ticks > until)
            return;
        if (count_ == max_pending) {   // a burst of glitches: the oldest counts as settled
            settled_ += pending_[first_].jump;
            first_ = (first_ + 1) % max_pending;
            --count_;
        }
        const double level = ahead_.level ? 1.0 : -1.0;
        pending_[(first_ + count_) % max_pending] = {ahead_.time_ticks, level - last_level_};
        last_level_ = level;
        ++count_;
        have_ahead_ = false;
    }
}

std::size_t AudioRenderer::render(float* out, std::size_t n)
{
    const double ticks_per_sample = Generator::ticks_per_second / static_cast<double>(options_.rate_hz);
    const double swing = 2.0 * options_.amplitude;
    const double drift_w = 2.0 * std::numbers::pi * options_.drift_hz / static_cast<double>(options_.rate_hz);
    std::size_t made = 0;
    for (; made < n && n_ < total_; ++made, ++n_) {
        const double t = static_cast<double>(n_) * ticks_per_sample;
        pull_edges(t + reach_ticks_);
        while (count_ > 0 && pending_[first_].time_ticks <= t - reach_ticks_) {
            settled_ += pending_[first_].jump;
            first_ = (first_ + 1) % max_pending;
            --count_;
        }
        double clean = settled_;
        for (std::size_t k = 0; k < count_; ++k) {
            const Pending& p = pending_[(first_ + k) % max_pending];
            clean += p.jump * step(t - p.time_ticks);
        }
        double x = options_.amplitude * clean + swing * options_.dc;
        if (options_.drift != 0) x += swing * options_.drift * std::sin(drift_w * static_cast<double>(n_));
        if (noise_sigma_ > 0)
            x += noise_sigma_ * noise_.gaussian();
        out[made] = static_cast<float>(std::clamp(x, -1.0, 1.0));
    }
    return made;
}

} // namespace synth
