#include "capture/audio_slicer.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

namespace capture {

namespace {

// Receive filter: an integrator over 0.7 of a bit with its corners rounded
// by a Gaussian. A full-bit integrator is the matched filter of a square
// bit, but after the transmitter's Gaussian an isolated bit then barely
// clears the mid level; the shorter window trades a little noise for much
// less smearing between bits (measured through the whole decoder: about
// 2 dB at 4 dB SNR). The Gaussian keeps the noise above the data band out
// and lets a bit of 4.6 samples integrate as cleanly as one of 5 or 20.
constexpr double rect_width_bits = 0.7;
constexpr double gauss_sigma_bits = 0.1;
// A level change needs the signal this far past the mid level, as a share
// of half the swing, so ripple on a slow crossing gives one edge and not a
// burst of them. Kept small: an isolated bit peaks not far past the mid
// level, and a wider band loses it (0.2 costs about 2 dB).
constexpr double hysteresis = 0.04;
// Time constant of the high and low level means; short enough to follow a
// drifting discriminator, long against the 40-bit runs of a message.
constexpr double track_seconds = 0.02;

double gauss_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

} // namespace

AudioSlicer::AudioSlicer(long rate_hz)
{
    if (rate_hz < static_cast<long>(min_rate_hz) || rate_hz > static_cast<long>(max_rate_hz))
        throw std::invalid_argument("Sample rate " + std::to_string(rate_hz) +
                                    " Hz is not supported: use a rate from 22050 to 192000 Hz.");
    rate_hz_ = static_cast<std::uint32_t>(rate_hz);

    const double bit = rate_hz_ / bit_rate;   // samples per bit
    const double half_width = rect_width_bits * bit / 2.0;
    const double sigma = gauss_sigma_bits * bit;
    const auto reach = static_cast<std::size_t>(std::ceil(half_width + 3.0 * sigma));
    taps_n_ = std::min(2 * reach + 1, max_taps);
    const auto centre = static_cast<double>((taps_n_ - 1) / 2);
    double sum = 0;
    for (std::size_t j = 0; j < taps_n_; ++j) {
        const double t = static_cast<double>(j) - centre;
        const double h = gauss_cdf((t + half_width) / sigma) - gauss_cdf((t - half_width) / sigma);
        taps_[j] = static_cast<float>(h);
        sum += h;
    }
    for (std::size_t j = 0; j < taps_n_; ++j)
        taps_[j] = static_cast<float>(taps_[j] / sum);

    track_gain_ = 1.0 - std::exp(-1.0 / (track_seconds * rate_hz_));
}

void AudioSlicer::reset()
{
    samples_ = 0;
    outputs_ = 0;
    means_ = {};
    mid_ = band_ = 0;
    d_ = {};
    level_ = 0;
    crossed_ = false;
    cross_index_ = 0;
    cross_d_ = {};
}

void AudioSlicer::process(const float* samples, std::size_t n, Sink& sink)
{
    if (n == 0)
        return;
    const std::size_t history = taps_n_ - 1;
    // A damaged float file can hold NaN or infinity; one such sample would
    // poison every sum after it, so it counts as silence.
    const auto finite = [](float x) { return std::isfinite(x) ? x : 0.0f; };
    if (samples_ == 0) {
        // Start as if the first value had always been there, so the filter
        // does not ring up from zero through the DC offset.
        const float first = finite(samples[0]);
        std::fill_n(window_.begin(), history, first);
        means_[0] = means_[1] = {first * Level::empty, Level::empty};
        mid_ = first;
        band_ = 0;
        d_ = {};
    }
    while (n > 0) {
        const std::size_t m = std::min(n, block);
        std::transform(samples, samples + m, window_.begin() + static_cast<std::ptrdiff_t>(history), finite);
        // Tap-major so the inner loop runs across outputs and vectorises
        // without reordering any sum: always a whole block (the outputs past
        // m are thrown away) so the count is known, into a local array so
        // nothing can alias it.
        std::array<float, block> filtered{};
        for (std::size_t j = 0; j < taps_n_; ++j) {
            const float tap = taps_[j];
            const float* w = window_.data() + j;
            for (std::size_t i = 0; i < block; ++i)
                filtered[i] += tap * w[i];
        }
        samples_ += m;
        slice(filtered.data(), m, sink);
        std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(m), history, window_.begin());
        samples += m;
        n -= m;
    }
}

// Works one output behind the newest, so the crossing between the two
// before it can be fitted with a cubic through four points. The state lives
// in locals for the loop so that it stays in registers; every operation is
// the one it always was, in the same order, so the crossings do not move.
void AudioSlicer::slice(const float* ys, std::size_t m, Sink& sink)
{
    const double gain = track_gain_;
    double mid = mid_, band = band_;
    // The two means as plain locals: an indexed array would go through
    // memory, and every output's update waits on the one before it.
    double sum0 = means_[0].sum, weight0 = means_[0].weight;
    double sum1 = means_[1].sum, weight1 = means_[1].weight;
    const auto keep = [&] { means_ = {Level{sum0, weight0}, Level{sum1, weight1}}; };
    double d0 = d_[0], d1 = d_[1], d2 = d_[2], d3 = d_[3];
    int level = level_;
    std::uint64_t k = outputs_;
    for (std::size_t i = 0; i < m; ++i, ++k) {
        const float y = ys[i];
        const double d = y - mid;
        d0 = d1;
        d1 = d2;
        d2 = d3;
        d3 = d;
        // Each level's mean follows the outputs on its side of the mid
        // level, so the mid level sits between the two whatever the mix of
        // ones and zeros, where a plain average would follow a long run.
        // Weighting each output by its distance from the mid level keeps a
        // sample that lands on the crossing from pulling either mean: at a
        // rate that divides the bit time, such samples land there again and again.
        const double w = std::abs(d);
        // Both sides worked out and one kept, not branched: the sign is
        // noise half the time.
        const double wy = w * y;
        const bool high = d > 0;
        const double next_sum = (high ? sum1 : sum0), next_weight = (high ? weight1 : weight0);
        const double sum = next_sum + gain * (wy - next_sum);
        const double weight = next_weight + gain * (w - next_weight);
        sum1 = high ? sum : sum1;
        weight1 = high ? weight : weight1;
        sum0 = high ? sum0 : sum;
        weight0 = high ? weight0 : weight;
        // The means move over milliseconds; working them out every eighth
        // output keeps a division off the path of every sample.
        if (k % 8 == 0) {
            mid = 0.5 * (sum1 / weight1 + sum0 / weight0);
            band = hysteresis * 0.5 * (sum1 / weight1 - sum0 / weight0);
        }
        if (k < 3)
            continue;

        const double before = d1, now = d2;
        if (level == 0 ? (before < 0 && now >= 0) : (before >= 0 && now < 0)) {
            crossed_ = true;
            cross_index_ = k - 2;
            cross_d_ = {d0, d1, d2, d3};
        }
        if (level == 0 ? now <= band : now >= -band)
            continue;
        level ^= 1;
        // Seen as they would be after this output, should the sink look.
        keep();
        mid_ = mid;
        band_ = band;
        d_ = {d0, d1, d2, d3};
        level_ = level;
        outputs_ = k + 1;
        sink.crossing(stamp(k), level);
    }
    keep();
    mid_ = mid;
    band_ = band;
    d_ = {d0, d1, d2, d3};
    level_ = level;
    outputs_ = k;
}

// Time of the crossing found by output k, which changed the level.
std::uint64_t AudioSlicer::stamp(std::uint64_t k)
{
    // No crossing seen yet only at the very start, with the signal already
    // past the band: stamp it where it was found.
    const std::uint64_t index = crossed_ ? cross_index_ : k - 1;
    const double fraction = crossed_ ? crossing_fraction(cross_d_) : 0.0;
    crossed_ = false;

    // Exact integers from the sample count, rounded once: nothing drifts.
    const auto delay = static_cast<std::int64_t>((taps_n_ - 1) / 2);
    const auto at = static_cast<std::int64_t>(index) - delay;
    const std::int64_t ticks = at * static_cast<std::int64_t>(ticks_per_second) +
                               std::llround(fraction * static_cast<double>(ticks_per_second));
    const std::int64_t rate = rate_hz_;
    return ticks <= 0 ? 0 : static_cast<std::uint64_t>((ticks + rate / 2) / rate);
}

// Where, between d[1] (at 0) and d[2] (at 1), the cubic through all four
// points crosses zero. Falls back to the straight line when noise bends the
// cubic out of shape. Two Newton steps from the line are plenty: the
// cubic is nearly straight there.
double AudioSlicer::crossing_fraction(const std::array<double, 4>& d)
{
    const double d0 = d[0], d1 = d[1], d2 = d[2], d3 = d[3];
    const double linear = d1 / (d1 - d2);
    // Products, not quotients: this runs at every edge, and a division
    // costs several multiplications; the last bit it moves is far below a tick.
    constexpr double third = 1.0 / 3.0, sixth = 1.0 / 6.0;
    const double c1 = -d0 * third - d1 * 0.5 + d2 - d3 * sixth;
    const double c2 = d0 * 0.5 - d1 + d2 * 0.5;
    const double c3 = -d0 * sixth + d1 * 0.5 - d2 * 0.5 + d3 * sixth;
    double x = linear;
    for (int step = 0; step < 2; ++step) {
        const double p = d1 + x * (c1 + x * (c2 + x * c3));
        const double slope = c1 + x * (2.0 * c2 + x * 3.0 * c3);
        if (slope == 0.0 || (slope > 0) != (d2 > d1))
            return linear;
        x -= p / slope;
        if (x < 0.0 || x > 1.0)
            return linear;
    }
    return x;
}

void AudioSlicer::print(std::ostream& out) const
{
    out << "AudioSlicer rate=" << rate_hz_ << "Hz taps=" << taps_n_ << " samples=" << samples_
        << " level=" << level_ <<  " hi=" << means_[1].sum / means_[1].weight << " lo=" << means_[0].sum / means_[0].weight;
}

} // namespace capture
