#include "iq/fir_filter.hpp"

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace iq {

namespace {

constexpr float stop_db = 60.0f;
using Floats = float __attribute__((vector_size(8 * sizeof(float))));
constexpr std::size_t lanes = 8;
constexpr std::size_t pad_floats = 2 * lanes;   // two vectors a step, so that two sums overlap

#if defined(__x86_64__) || defined(__i386__)
#define ALSO_FOR_AVX2 [[gnu::target_clones("avx2", "default")]]
#else
#define ALSO_FOR_AVX2
#endif

// count outputs, each the dot product of `floats` taps with the window from
// `stride` floats after the last one's. Even lanes hold I, odd lanes Q.
ALSO_FOR_AVX2 void dot_outputs(const float* window, const float* pairs, std::size_t floats, std::size_t stride,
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

std::shared_ptr<const FirDesign> FirDesign::channel(double rate_hz, double cutoff_hz)
{
    return std::make_shared<const FirDesign>(kaiser(static_cast<std::size_t>(rate_hz / 1000.0), cutoff_hz / rate_hz), 1);
}

FirFilter::FirFilter(std::shared_ptr<const FirDesign> design) : design_(std::move(design)) { reset(); }

void FirFilter::reset()
{
    held_ = design_->pairs.size() / 2 - 1;
    window_.assign(held_, {});
}

std::size_t FirFilter::process(const std::complex<float>* in, std::size_t n, std::complex<float>* out)
{
    const std::size_t taps = design_->pairs.size() / 2;
    const std::size_t factor = design_->factor;
    if (window_.size() < held_ + n) window_.resize(held_ + n);
    std::copy(in, in + n, window_.data() + held_);
    held_ += n;
    const std::size_t count = held_ >= taps ? (held_ - taps) / factor + 1 : 0;
    dot_outputs(reinterpret_cast<const float*>(window_.data()), design_->pairs.data(), 2 * taps, 2 * factor, count,
                reinterpret_cast<float*>(out));
    // What the next output needs moves to the front.
    const std::size_t used = count * factor;
    std::copy(window_.data() + used, window_.data() + held_, window_.data());
    held_ -= used;
    return count;
}

} // namespace iq
