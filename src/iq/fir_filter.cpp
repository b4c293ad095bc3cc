#include "iq/fir_filter.hpp"

#include "iq/simd.hpp"

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace iq {

namespace {

constexpr float stop_db = 60.0f;
using simd::Floats;
constexpr std::size_t lanes = simd::lanes;
constexpr std::size_t pad_floats = 2 * lanes;   // two vectors a step, so that two sums overlap

// count outputs, each the dot product of `floats` taps with the window from
// `stride` floats after the last one's. Even lanes hold I, odd lanes Q.
IQ_ALSO_FOR_AVX2 void dot_outputs(const float* window, const float* pairs, std::size_t floats, std::size_t stride,
                                  std::size_t count, float* out)
{
    Floats w0, w1, t0, t1;
    for (std::size_t k = 0; k < count; ++k, window += stride) {
        Floats s0{}, s1{};
        for (std::size_t j = 0; j < floats; j += pad_floats) {
            std::memcpy(&w0, window + j, sizeof w0);
            std::memcpy(&w1, window + j + lanes, sizeof w1);
            std::memcpy(&t0, pairs + j, sizeof t0);
            std::memcpy(&t1, pairs + j + lanes, sizeof t1);
            s0 += t0 * w0;
            s1 += t1 * w1;
        }
        const Floats s = s0 + s1;
        out[2 * k] = (s[0] + s[2]) + (s[4] + s[6]);
        out[2 * k + 1] = (s[1] + s[3]) + (s[5] + s[7]);
    }
}

// The same on real samples: the eight lanes fold in halves, (0+4)+(2+6)
// and (1+5)+(3+7), then those two.
IQ_ALSO_FOR_AVX2 void real_dot_outputs(const float* window, const float* taps, std::size_t floats, std::size_t stride,
                                       std::size_t count, float* out)
{
    Floats w0, w1, t0, t1;
    for (std::size_t k = 0; k < count; ++k, window += stride) {
        Floats s0{}, s1{};
        for (std::size_t j = 0; j < floats; j += pad_floats) {
            std::memcpy(&w0, window + j, sizeof w0);
            std::memcpy(&w1, window + j + lanes, sizeof w1);
            std::memcpy(&t0, taps + j, sizeof t0);
            std::memcpy(&t1, taps + j + lanes, sizeof t1);
            s0 += t0 * w0;
            s1 += t1 * w1;
        }
        const Floats s = s0 + s1;
        out[k] = ((s[0] + s[4]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7]));
    }
}

// The same with complex taps, their real parts in `re` and imaginary parts
// in `im`, each laid out as `pairs` is. Two sums a step, re times the window
// and im times it; at the end im's lanes swap within each pair and change
// sign where the product's I takes them (I = re.I - im.Q, Q = re.Q + im.I),
// and the lanes fold in halves: lanes (0+4)+(2+6) are I, (1+5)+(3+7) Q.
IQ_ALSO_FOR_AVX2 void complex_dot_outputs(const float* window, const float* re, const float* im, std::size_t floats,
                                          std::size_t stride, std::size_t count, float* out)
{
    using Half = float __attribute__((vector_size(4 * sizeof(float))));
    const Floats sign{-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f};
    Floats w0, w1, r0, r1, i0, i1;
    for (std::size_t k = 0; k < count; ++k, window += stride) {
        Floats a0{}, a1{}, b0{}, b1{};
        for (std::size_t j = 0; j < floats; j += pad_floats) {
            std::memcpy(&w0, window + j, sizeof w0);
            std::memcpy(&w1, window + j + lanes, sizeof w1);
            std::memcpy(&r0, re + j, sizeof r0);
            std::memcpy(&r1, re + j + lanes, sizeof r1);
            std::memcpy(&i0, im + j, sizeof i0);
            std::memcpy(&i1, im + j + lanes, sizeof i1);
            a0 += r0 * w0;
            a1 += r1 * w1;
            b0 += i0 * w0;
            b1 += i1 * w1;
        }
        const Floats b = b0 + b1;
        const Floats c = (a0 + a1) + __builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6) * sign;
        Half lo, hi;
        std::memcpy(&lo, &c, sizeof lo);
        std::memcpy(&hi, reinterpret_cast<const char*>(&c) + sizeof lo, sizeof hi);
        const Half h = lo + hi;
        const Half folded = h + __builtin_shufflevector(h, h, 2, 3, 0, 1);
        std::memcpy(out + 2 * k, &folded, 2 * sizeof(float));
    }
}

std::complex<float> times(std::complex<float> x, std::complex<float> y)
{
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

std::vector<float> kaiser(std::size_t length, double cutoff)
{
    std::vector<float> taps(length | 1);
    liquid_firdes_kaiser(static_cast<unsigned>(taps.size()), static_cast<float>(cutoff), stop_db, 0.0f, taps.data());
    // Unity gain at the carrier.
    float sum = 0;
    for (float t : taps) sum += t;
    for (float& t : taps) t /= sum;
    return taps;
}

} // namespace

FirDesign::FirDesign(std::vector<float> taps, unsigned factor) : factor(factor), length(taps.size())
{
    const std::size_t floats = (2 * length + pad_floats - 1) / pad_floats * pad_floats;
    // The padding is at the oldest end: zeros times the oldest samples.
    pairs.assign(floats, 0.0f);
    float* p = pairs.data() + floats - 2 * length;
    for (std::size_t j = 0; j < length; ++j) p[2 * j] = p[2 * j + 1] = taps[length - 1 - j];
}

std::shared_ptr<const FirDesign> FirDesign::decimator(double in_rate_hz, unsigned factor, double pass_hz)
{
    const double out_rate = in_rate_hz / factor;
    // What lies between pass_hz and its aliases' reach may fold onto itself, never into the pass band.
    const double transition = std::max(out_rate - 2 * pass_hz, 0.05 * out_rate) / in_rate_hz;
    const std::size_t length = estimate_req_filter_len(static_cast<float>(transition), stop_db);
    return std::make_shared<const FirDesign>(kaiser(length, 0.5 / factor), factor);
}

std::shared_ptr<const FirDesign> FirDesign::comb(double in_rate_hz, unsigned factor, double pass_hz)
{
    // One box's gain where the k-th alias of pass_hz lies; the worst sets the order.
    const double out_rate = in_rate_hz / factor;
    double worst_db = -300;
    for (unsigned k = 1; 2 * k <= factor; ++k)
        for (const double f : {k * out_rate - pass_hz, k * out_rate + pass_hz}) {
            if (f >= in_rate_hz / 2) continue;
            const double x = std::numbers::pi * f / in_rate_hz;
            const double gain = std::abs(std::sin(x * factor) / (factor * std::sin(x)));
            worst_db = std::max(worst_db, 20 * std::log10(std::max(gain, 1e-12)));
        }
    const auto order = static_cast<unsigned>(std::max(1.0, std::ceil(stop_db / -worst_db)));
    std::vector<double> taps{1.0};
    for (unsigned n = 0; n < order; ++n) {
        std::vector<double> next(taps.size() + factor - 1, 0.0);
        for (std::size_t j = 0; j < taps.size(); ++j)
            for (unsigned b = 0; b < factor; ++b) next[j + b] += taps[j];
        taps = std::move(next);
    }
    double sum = 0;
    for (const double t : taps) sum += t;
    std::vector<float> out(taps.size());
    for (std::size_t j = 0; j < taps.size(); ++j) out[j] = static_cast<float>(taps[j] / sum);
    return std::make_shared<const FirDesign>(std::move(out), factor);
}

std::shared_ptr<const FirDesign> FirDesign::channel(double rate_hz, double cutoff_hz)
{
    return std::make_shared<const FirDesign>(kaiser(static_cast<std::size_t>(rate_hz / 1000.0), cutoff_hz / rate_hz), 1);
}

FirFilter::FirFilter(std::shared_ptr<const FirDesign> design)
    : design_(std::move(design)), window_(design_->pairs.size() / 2)
{
}

std::size_t FirFilter::process(const std::complex<float>* in, std::size_t n, std::complex<float>* out)
{
    const std::size_t factor = design_->factor;
    return window_.run(in, n, factor, [&](const std::complex<float>* w, std::size_t count, std::size_t first) {
        dot_outputs(reinterpret_cast<const float*>(w), design_->pairs.data(), design_->pairs.size(), 2 * factor, count,
                    reinterpret_cast<float*>(out + first));
    });
}

RealFirFilter::RealFirFilter(std::shared_ptr<const FirDesign> design)
    : design_(std::move(design)), window_((design_->length + pad_floats - 1) / pad_floats * pad_floats)
{
    const std::size_t floats = (design_->length + pad_floats - 1) / pad_floats * pad_floats;
    taps_.assign(floats, 0.0f);
    // Every other float of the pairs is the reversed taps, padding first.
    const std::size_t pad = floats - design_->length;
    const float* p = design_->pairs.data() + design_->pairs.size() - 2 * design_->length;
    for (std::size_t j = 0; j < design_->length; ++j) taps_[pad + j] = p[2 * j];
}

std::size_t RealFirFilter::process(const float* in, std::size_t n, float* out)
{
    const std::size_t factor = design_->factor;
    return window_.run(in, n, factor, [&](const float* w, std::size_t count, std::size_t first) {
        real_dot_outputs(w, taps_.data(), taps_.size(), factor, count, out + first);
    });
}

MixingDecimator::MixingDecimator(std::shared_ptr<const FirDesign> design)
    : design_(std::move(design)), window_(design_->pairs.size() / 2)
{
    set_step(0);
}

void MixingDecimator::reset()
{
    window_.reset();
    phase_ = {1.0f, 0.0f};
    in_group_ = 0;
}

void MixingDecimator::next_group()
{
    phase_ = times(phase_, powers_[in_group_]);
    // Kept on the unit circle, which the products leave by a little each time.
    phase_ /= std::abs(phase_);
    in_group_ = 0;
}

void MixingDecimator::set_step(double radians)
{
    if (radians == radians_ && !cos_pairs_.empty()) return;
    radians_ = radians;
    // The next output's phase under the old step starts a group of the new one.
    if (!cos_pairs_.empty()) next_group();
    // Mixing by e^(i w n) and then filtering is the filter with each tap,
    // k samples older than the newest, turned by e^(-i w k), followed by
    // the mixer's turn at the newest sample.
    const std::vector<float>& pairs = design_->pairs;
    const std::size_t taps = pairs.size() / 2;
    cos_pairs_.resize(pairs.size());
    sin_pairs_.resize(pairs.size());
    // The turns by repeated products in double: far within a float's step, and no sine a tap.
    const std::complex<double> back = std::polar(1.0, -radians);
    std::complex<double> turn = 1.0;
    for (std::size_t j = taps; j-- > 0;) {
        cos_pairs_[2 * j] = cos_pairs_[2 * j + 1] = static_cast<float>(pairs[2 * j] * turn.real());
        sin_pairs_[2 * j] = sin_pairs_[2 * j + 1] = static_cast<float>(pairs[2 * j] * turn.imag());
        turn *= back;
    }
    const std::complex<double> step = std::polar(1.0, radians * static_cast<double>(design_->factor));
    turn = 1.0;
    for (std::size_t j = 0; j <= group; ++j, turn *= step) powers_[j] = std::complex<float>(turn);
}

std::size_t MixingDecimator::process(const std::complex<float>* in, std::size_t n, std::complex<float>* out)
{
    const std::size_t factor = design_->factor;
    const std::size_t count = window_.run(in, n, factor, [&](const std::complex<float>* w, std::size_t c, std::size_t first) {
        complex_dot_outputs(reinterpret_cast<const float*>(w), cos_pairs_.data(), sin_pairs_.data(), cos_pairs_.size(),
                            2 * factor, c, reinterpret_cast<float*>(out + first));
    });
    // Each output turned by the mixer's phase, written out: std::complex's
    // product would check every one for infinities. The phases of a group of
    // outputs come from its first one and the powers of the step, so that no
    // output waits for the one before; the groups are counted from the
    // stream's first output, so the bits do not depend on the blocks.
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = times(out[k], times(phase_, powers_[in_group_]));
        if (++in_group_ == group) next_group();
    }
    return count;
}

} // namespace iq
