#include "capture/audio_slicer.hpp"

#include <algorithm>
#include <bit>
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
        filter();
        samples_ += m;
        track(filtered_.data(), m);
        slice(m, sink);
        std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(m), history, window_.begin());
        samples += m;
        n -= m;
    }
}

// Eight outputs at a time, each one's sum kept in a register across the
// taps and taken in tap order, so every output is the sum it always was
// while the loop runs across outputs in vector lanes. Always a whole block
// (the outputs past m are thrown away), so the counts are known.
void AudioSlicer::filter()
{
    constexpr std::size_t lanes = 8;
    for (std::size_t i = 0; i < block; i += lanes) {
        std::array<float, lanes> sum{};
        const float* w = window_.data() + i;
        for (std::size_t j = 0; j < taps_n_; ++j) {
            const float tap = taps_[j];
            for (std::size_t l = 0; l < lanes; ++l)
                sum[l] += tap * w[j + l];
        }
        std::copy(sum.begin(), sum.end(), filtered_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// The level means and the mid level, the one part that must go output by
// output; it keeps each output less the mid level and the band its level
// test uses, for the crossing search. The state lives in locals for the
// loop so that it stays in registers.
void AudioSlicer::track(const float* ys, std::size_t m)
{
    const double gain = track_gain_;
    double mid = mid_, band = band_;
    double sum0 = means_[0].sum, weight0 = means_[0].weight;
    double sum1 = means_[1].sum, weight1 = means_[1].weight;
    double* d = d_block_.data() + 3;
    d[-3] = d_[1];
    d[-2] = d_[2];
    d[-1] = d_[3];
    double before = d_[2], now = d_[3];
    std::uint64_t up_bits = 0, down_bits = 0, high_bits = 0, low_bits = 0;
    std::uint64_t k = outputs_;
    for (std::size_t i = 0; i < m; ++i, ++k) {
        const float y = ys[i];
        const double dy = y - mid;
        d[i] = dy;
        // Each level's mean follows the outputs on its side of the mid
        // level, so the mid level sits between the two whatever the mix of
        // ones and zeros, where a plain average would follow a long run.
        // Weighting each output by its distance from the mid level keeps a
        // sample that lands on the crossing from pulling either mean: at a
        // rate that divides the bit time, such samples land there again and
        // again. Both sides are updated with factors of 1 and 0 for the one
        // that does not move, without a branch (the sign is noise half the
        // time); each mean's chain from one output to the next is then a
        // multiply and an add.
        const double w = std::abs(dy);
        const double to_sum = gain * (w * y), to_weight = gain * w;
        const double up = static_cast<double>(dy > 0), down = 1.0 - up;
        const double keep1 = 1.0 - up * gain, keep0 = 1.0 - down * gain;
        sum1 = keep1 * sum1 + up * to_sum;
        weight1 = keep1 * weight1 + up * to_weight;
        sum0 = keep0 * sum0 + down * to_sum;
        weight0 = keep0 * weight0 + down * to_weight;
        // The means move over milliseconds; working them out every eighth
        // output keeps a division off the path of every sample.
        if (k % 8 == 0) {
            const double high = sum1 / weight1, low = sum0 / weight0;
            mid = 0.5 * (high + low);
            band = hysteresis * 0.5 * (high - low);
        }
        // The level tests of this output, on the one before it, as bits for
        // the crossing search: work that hides in the wait for the chain.
        const unsigned bit = i % 64;
        up_bits |= static_cast<std::uint64_t>((before < 0) & (now >= 0)) << bit;
        down_bits |= static_cast<std::uint64_t>((before >= 0) & (now < 0)) << bit;
        high_bits |= static_cast<std::uint64_t>(now > band) << bit;
        low_bits |= static_cast<std::uint64_t>(now < -band) << bit;
        if (bit == 63 || i + 1 == m) {
            tests_[i / 64] = {up_bits, down_bits, high_bits, low_bits};
            up_bits = down_bits = high_bits = low_bits = 0;
        }
        before = now;
        now = dy;
    }
    means_ = {Level{sum0, weight0}, Level{sum1, weight1}};
    mid_ = mid;
    band_ = band;
    const double* end = d + m;   // m >= 1, and three outputs of history stand before d
    d_ = {end[-4], end[-3], end[-2], end[-1]};
}

// Works one output behind the newest, so the crossing between the two
// before it can be fitted with a cubic through four points. The level steps
// from one change to the next with a bit search in the tests' bits, and a
// branch is taken only where something happens.
void AudioSlicer::slice(std::size_t m, Sink& sink)
{
    const double* d = d_block_.data() + 3;
    const std::uint64_t first = outputs_;
    for (std::size_t base = 0; base < m; base += 64) {
        const std::size_t n = std::min<std::size_t>(64, m - base);
        auto [up, down, high, low] = tests_[base / 64];
        if (first + base < 3) {   // the first three outputs only fill the fit
            const std::uint64_t skip = ~std::uint64_t{0} << (3 - (first + base));
            up &= skip;
            down &= skip;
            high &= skip;
            low &= skip;
        }
        std::size_t from = 0;
        while (from < n) {
            const std::uint64_t ahead = ~std::uint64_t{0} << from;
            const std::uint64_t change = (level_ == 0 ? high : low) & ahead;
            std::uint64_t cross = (level_ == 0 ? up : down) & ahead;
            const std::size_t at = change ? static_cast<std::size_t>(std::countr_zero(change)) : n;
            if (at < 63)
                cross &= (std::uint64_t{2} << at) - 1;   // crossings up to the change, itself included
            if (cross) {
                const auto c = static_cast<std::ptrdiff_t>(base + 63 - static_cast<std::size_t>(std::countl_zero(cross)));
                crossed_ = true;
                cross_index_ = first + static_cast<std::uint64_t>(c) - 2;
                cross_d_ = {d[c - 3], d[c - 2], d[c - 1], d[c]};
            }
            if (!change)
                break;
            level_ ^= 1;
            sink.crossing(stamp(first + base + at), level_);
            from = at + 1;
        }
    }
    outputs_ = first + m;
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
    const double c1 = -d0 / 3.0 - d1 / 2.0 + d2 - d3 / 6.0;
    const double c2 = d0 / 2.0 - d1 + d2 / 2.0;
    const double c3 = -d0 / 6.0 + d1 / 2.0 - d2 / 2.0 + d3 / 6.0;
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
