#include "capture/audio_slicer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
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
// A level mean whose outputs weigh this many times less than the other's
// has had none worth the name, once the other's weigh this much (a weight
// is near the outputs' mean distance from the mid level; less is the
// rounding of a constant level, not a signal).
constexpr double unreached = 1e4;
constexpr double reached = 1e-3;

double gauss_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

using Floats = float __attribute__((vector_size(8 * sizeof(float))));

// A loop that gains from wider vectors is also built for AVX2 on x86, and
// the processor's own is taken at start-up; elsewhere it is built once.
#if defined(__x86_64__) || defined(__i386__)
#define ALSO_FOR_AVX2 [[gnu::target_clones("avx2", "default")]]
#else
#define ALSO_FOR_AVX2
#endif

// Each output a sum over the taps in their order, held in a register, four
// vectors of eight outputs side by side so that the additions overlap:
// built for wider vectors too, taken where the processor has them, with the
// same products added in the same order, so the same outputs to the bit.
constexpr std::size_t filter_lanes = 8;
// `outputs`: a multiple of 4 * filter_lanes.
ALSO_FOR_AVX2 void filter_block(const float* window, const float* taps, std::size_t n, float* out,
                                std::size_t outputs)
{
    constexpr std::size_t lanes = filter_lanes;
    const auto at = [](const float* p, Floats& v) -> const Floats& {
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    Floats w0, w1, w2, w3;
    for (std::size_t i = 0; i < outputs; i += 4 * lanes) {
        Floats s0{}, s1{}, s2{}, s3{};
        for (std::size_t j = 0; j < n; ++j) {
            const float* w = window + i + j;
            const float tap = taps[j];
            s0 += tap * at(w, w0);
            s1 += tap * at(w + lanes, w1);
            s2 += tap * at(w + 2 * lanes, w2);
            s3 += tap * at(w + 3 * lanes, w3);
        }
        std::memcpy(out + i, &s0, sizeof s0);
        std::memcpy(out + i + lanes, &s1, sizeof s1);
        std::memcpy(out + i + 2 * lanes, &s2, sizeof s2);
        std::memcpy(out + i + 3 * lanes, &s3, sizeof s3);
    }
}

// A damaged float file can hold NaN or infinity; one such sample would
// poison every sum after it, so it counts as silence. (x - x is zero for
// every finite x and NaN for the others.)
void copy_finite(const float* from, std::size_t n, float* to)
{
    using Four = float __attribute__((vector_size(4 * sizeof(float))));
    using FourMask = std::int32_t __attribute__((vector_size(4 * sizeof(std::int32_t))));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Four v;
        std::memcpy(&v, from + i, sizeof v);
        v = reinterpret_cast<Four>(reinterpret_cast<FourMask>(v) & (v - v == Four{}));
        std::memcpy(to + i, &v, sizeof v);
    }
    for (; i < n; ++i)
        to[i] = from[i] - from[i] == 0.0f ? from[i] : 0.0f;
}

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

    // Over a group, each output on a side moves that side's mean by
    // gain * (x - mean); what it adds is left at gain * (1 - gain)^(later
    // outputs on the side) by the group's end.
    const double gain = 1.0 - std::exp(-1.0 / (track_seconds * rate_hz_));
    for (unsigned side = 0; side < updates_.size(); ++side) {
        GroupUpdate& u = updates_[side];
        for (std::size_t j = group; j-- > 0;)
            if (side >> j & 1) {
                u.weight[j] = gain * u.keep;
                u.total += u.weight[j];
                u.keep *= 1.0 - gain;
            }
    }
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
    pending_ = {};
}

void AudioSlicer::process(const float* samples, std::size_t n, Sink& sink)
{
    if (n == 0)
        return;
    const std::size_t history = taps_n_ - 1;
    if (samples_ == 0) {
        // Start as if the first value had always been there, so the filter
        // does not ring up from zero through the DC offset.
        float first;
        copy_finite(samples, 1, &first);
        std::fill_n(window_.begin(), history, first);
        means_[0] = means_[1] = {first * Level::empty, Level::empty};
        mid_ = first;
        band_ = 0;
        d_ = {};
    }
    while (n > 0) {
        // Blocks end where a group of outputs does, so that the groups stay whole.
        const std::size_t m = std::min(n, block - static_cast<std::size_t>((samples_ + block - 1) % group));
        copy_finite(samples, m, window_.data() + history);
        std::array<float, block> filtered;
        static_assert(block % (4 * filter_lanes) == 0);
        filter_block(window_.data(), taps_.data(), taps_n_, filtered.data(), block);
        samples_ += m;
        slice(filtered.data(), m, sink);
        std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(m), history, window_.begin());
        samples += m;
        n -= m;
    }
}

namespace {

// Where in `bits` (ending before `end`) the first set bit at or after
// `from` is; `end` if there is none.
template <std::size_t words>
inline std::size_t first_set(const std::array<std::uint64_t, words>& bits, std::size_t from, std::size_t end)
{
    for (std::size_t w = from / 64; w * 64 < end; ++w) {
        const std::uint64_t word = w == from / 64 ? bits[w] & (~std::uint64_t{0} << from % 64) : bits[w];
        if (word)
            return std::min(end, w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
    }
    return end;
}

// The last set bit in `from`..`to` (both included); `none` if there is none.
constexpr std::size_t none = ~std::size_t{0};
template <std::size_t words>
inline std::size_t last_set(const std::array<std::uint64_t, words>& bits, std::size_t from, std::size_t to)
{
    for (std::size_t w = to / 64 + 1; w-- > from / 64;) {
        std::uint64_t word = bits[w];
        if (w == to / 64 && to % 64 != 63)
            word &= (std::uint64_t{1} << (to % 64 + 1)) - 1;
        if (w == from / 64)
            word &= ~std::uint64_t{0} << from % 64;
        if (word) {
            const std::size_t at = w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(word));
            return at;
        }
    }
    return none;
}

// A group's outputs as four pairs: vectors of two that GCC and Clang map to
// the target's SIMD registers (and to plain code where it has none).
using Pair = double __attribute__((vector_size(2 * sizeof(double))));
using PairMask = std::int64_t __attribute__((vector_size(2 * sizeof(std::int64_t))));
using FloatPair = float __attribute__((vector_size(2 * sizeof(float))));
using Group = std::array<Pair, 4>;

inline Group load(const float* y)
{
    Group g;
    for (std::size_t q = 0; q < 4; ++q) {
        FloatPair f;
        std::memcpy(&f, y + 2 * q, sizeof f);
        g[q] = __builtin_convertvector(f, Pair);
    }
    return g;
}

inline Group load(const std::array<double, 8>& a)
{
    Group g;
    std::memcpy(g.data(), a.data(), sizeof g);
    return g;
}

// The sum of a . b, in pairs: (0 + 4) + (2 + 6), (1 + 5) + (3 + 7).
inline double dot(const Group& a, const Group& b)
{
    const Pair two = (a[0] * b[0] + a[2] * b[2]) + (a[1] * b[1] + a[3] * b[3]);
    return two[0] + two[1];
}

// Bit j set where output j of the group is above zero.
inline unsigned highs(const Group& d)
{
    constexpr Pair zero{};
    const PairMask t = ((d[0] > zero) & PairMask{0x1, 0x2}) | ((d[1] > zero) & PairMask{0x4, 0x8}) |
                       ((d[2] > zero) & PairMask{0x10, 0x20}) | ((d[3] > zero) & PairMask{0x40, 0x80});
    return static_cast<unsigned>(t[0] | t[1]);
}

// Bit j set where output j of the group is above zero, bit 8 + j where below.
inline unsigned sides(const Group& d)
{
    constexpr Pair zero{};
    const PairMask t = ((d[0] > zero) & PairMask{0x1, 0x2}) | ((d[0] < zero) & PairMask{0x100, 0x200}) |
                       ((d[1] > zero) & PairMask{0x4, 0x8}) | ((d[1] < zero) & PairMask{0x400, 0x800}) |
                       ((d[2] > zero) & PairMask{0x10, 0x20}) | ((d[2] < zero) & PairMask{0x1000, 0x2000}) |
                       ((d[3] > zero) & PairMask{0x40, 0x80}) | ((d[3] < zero) & PairMask{0x4000, 0x8000});
    return static_cast<unsigned>(t[0] | t[1]);
}

// A group's sums over each side, weighted for the side's mean: of y^2, y
// and 1, and what is left of the mean from before the group.
struct GroupSums {
    double y2_1, y_1, one_1, keep1;
    double y2_0, y_0, one_0, keep0;
};

template <class Update>
inline GroupSums group_sums(const Update& hi, const Update& lo, const Group& y, const Group& y2)
{
    const Group hi_weight = load(hi.weight), lo_weight = load(lo.weight);
    return {dot(hi_weight, y2), dot(hi_weight, y), hi.total, hi.keep,
            dot(lo_weight, y2), dot(lo_weight, y), lo.total, lo.keep};
}

// The same, kept out of line for the rare group whose guessed sides were
// wrong, so that the usual path is never made to wait for the true ones.
template <class Update>
[[gnu::noinline]] GroupSums group_sums_again(const Update& hi, const Update& lo, const Group& y, const Group& y2)
{
    return group_sums(hi, lo, y, y2);
}

// Sets `bits` (up to 16 of them) at bit `at` of `words`.
template <std::size_t words>
void place(std::array<std::uint64_t, words>& into, std::size_t at, std::uint64_t bits)
{
    into[at / 64] |= bits << at % 64;
    if (at % 64 > 48)
        into[at / 64 + 1] |= bits >> (64 - at % 64);
}

// Where, between d[1] (at 0) and d[2] (at 1), the cubic through the four
// points d[0..3] crosses zero, for each window of `windows` (null: no fit,
// 0), four at a time. Falls back to the straight line when noise bends the
// cubic out of shape. Two Newton steps from the line are plenty: the cubic
// is nearly straight there. Built for wider vectors too, taken where the
// processor has them: the same operations, so the same fractions to the bit.
ALSO_FOR_AVX2 void fit_crossings(const double* const* windows, std::size_t count, double* fractions)
{
    using Four = double __attribute__((vector_size(4 * sizeof(double))));
    using FourMask = std::int64_t __attribute__((vector_size(4 * sizeof(std::int64_t))));
    constexpr std::array<double, 4> no_fit{0, -1, 1, 0};   // any finite window does
    for (std::size_t c = 0; c < count; c += 4) {
        std::array<const double*, 4> w;
        for (std::size_t j = 0; j < 4; ++j)
            w[j] = c + j < count && windows[c + j] ? windows[c + j] : no_fit.data();
        const Four d0{w[0][0], w[1][0], w[2][0], w[3][0]}, d1{w[0][1], w[1][1], w[2][1], w[3][1]},
            d2{w[0][2], w[1][2], w[2][2], w[3][2]}, d3{w[0][3], w[1][3], w[2][3], w[3][3]};
        const Four linear = d1 / (d1 - d2);
        // Products, not quotients: this runs at every edge, and a division
        // costs several multiplications; the last bit it moves is far below a tick.
        constexpr double third = 1.0 / 3.0, sixth = 1.0 / 6.0;
        const Four c1 = -d0 * third - d1 * 0.5 + d2 - d3 * sixth;
        const Four c2 = d0 * 0.5 - d1 + d2 * 0.5;
        const Four c3 = -d0 * sixth + d1 * 0.5 - d2 * 0.5 + d3 * sixth;
        constexpr Four zero{}, one{1.0, 1.0, 1.0, 1.0};
        FourMask line{};   // a step left the cubic's shape or the interval
        Four x = linear;
        for (int step = 0; step < 2; ++step) {
            const Four p = d1 + x * (c1 + x * (c2 + x * c3));
            const Four slope = c1 + x * (2.0 * c2 + x * 3.0 * c3);
            line |= (slope == zero) | ((slope > zero) != (d2 > d1));
            x -= p / slope;
            line |= (x < zero) | (x > one);
        }
        const Four picked = reinterpret_cast<Four>((line & reinterpret_cast<FourMask>(linear)) |
                                                   (~line & reinterpret_cast<FourMask>(x)));
        for (std::size_t j = 0; j < 4 && c + j < count; ++j)
            fractions[c + j] = windows[c + j] ? picked[j] : 0.0;
    }
}

} // namespace

// Three passes over a block. The first works out each output less the mid
// level and which side of it it lies on; the level means move once a group
// of outputs, so the mid level is known for a whole group at once and each
// mean's update over the group is one multiply-add on a row of weights
// chosen by the group's sides, not a chain through every output. The second
// finds the level changes from those sides. The third fits and stamps them,
// each on its own, and hands them on in order.
//
// A change is seen one output behind the newest, so that the crossing
// before it can be fitted with a cubic through four points.
void AudioSlicer::slice(const float* ys, std::size_t m, Sink& sink)
{
    // The crossing carried in from an earlier block, the last three outputs
    // of the block before, then this block's, each less the mid level of its time.
    constexpr std::size_t base = 7;
    std::array<double, base + block> ds;
    std::copy(cross_d_.begin(), cross_d_.end(), ds.begin());
    std::copy(d_.begin(), d_.end(), ds.begin() + 4);
    // The band output k is held to: the one worked out at the end of group
    // k / 8, or before it, at index k / 8 - k0 / 8.
    std::array<double, block / group + 2> bands;
    bands[0] = band_;
    bool below_zero = band_ < 0;   // a band below zero lets any output cross it
    // Bit i + 2: output i is above, below the mid level; bits 0 and 1 the
    // two outputs before the block.
    BlockBits high{}, low{};
    high[0] = (d_[1] > 0 ? 1u : 0u) | (d_[2] > 0 ? 2u : 0u);
    low[0] = (d_[1] < 0 ? 1u : 0u) | (d_[2] < 0 ? 2u : 0u);

    double mid = mid_, band = band_;
    double half0 = 0.5 * means_[0].sum, weight0 = means_[0].weight;
    double half1 = 0.5 * means_[1].sum, weight1 = means_[1].weight;
    // The sides of a group with the mid level of the group before are
    // nearly always its sides, and known a group sooner: the means' sums
    // are worked out from them while the mid level is still on its way.
    double guess_mid = mid;
    const std::uint64_t k0 = outputs_;
    const auto settled = static_cast<std::uint64_t>(track_seconds * rate_hz_);
    for (std::size_t i = 0; i < m;) {
        // Output 0 ends a group of its own, every eighth one after it a full one.
        const std::uint64_t k = k0 + i;
        const std::size_t at = static_cast<std::size_t>((k + group - 1) % group);
        const std::size_t n = std::min(m - i, group - at);
        unsigned above = 0, below = 0;
        const float* whole = ys + i;   // the group's outputs, if they are all here
        if (n != group) {
            // A group split between blocks: its means wait for the rest of it.
            for (std::size_t j = 0; j < n; ++j) {
                pending_[at + j] = ys[i + j];
                const double d = ys[i + j] - mid;
                ds[base + i + j] = d;
                above |= static_cast<unsigned>(d > 0) << j;
                below |= static_cast<unsigned>(d < 0) << j;
            }
            whole = at + n == group ? pending_.data() : nullptr;
        }
        if (whole) {
            // Each level's mean follows the outputs on its side of the mid
            // level, so the mid level sits between the two whatever the mix
            // of ones and zeros, where a plain average would follow a long
            // run. Weighting each output by its distance from the mid level
            // keeps a sample that lands on the crossing from pulling either
            // mean: at a rate that divides the bit time, such samples land
            // there again and again. Over a side, the distance-weighted sums
            // are sums of y^2 and y less the mid level times sums of y and 1.
            const Group y = load(whole);
            Group d, guess_d, y2;
            for (std::size_t q = 0; q < 4; ++q) {
                d[q] = y[q] - mid;
                guess_d[q] = y[q] - guess_mid;
                y2[q] = y[q] * y[q];
            }
            const unsigned valid = k + n - 1 == 0 ? 0x80 : 0xFF;
            const unsigned side = sides(d), guess = highs(guess_d) & valid;
            GroupSums sums = group_sums(updates_[guess], updates_[~guess & valid], y, y2);
            if ((side & valid) != guess) [[unlikely]]
                sums = group_sums_again(updates_[side & valid], updates_[~side & valid], y, y2);
            // Sums kept halved (exactly), and the terms that wait for the
            // mid level added last, so that its path to the next one is
            // a multiply, an add and a division.
            half1 = (sums.keep1 * half1 + 0.5 * sums.y2_1) - mid * (0.5 * sums.y_1);
            weight1 = std::max(Level::empty, (sums.keep1 * weight1 + sums.y_1) - mid * sums.one_1);
            half0 = (sums.keep0 * half0 - 0.5 * sums.y2_0) + mid * (0.5 * sums.y_0);
            weight0 = std::max(Level::empty, (sums.keep0 * weight0 - sums.y_0) + mid * sums.one_0);
            guess_mid = mid;
            // A side no output has reached in all this time holds the first
            // sample's value: a click at the start, far from the signal, that
            // would keep the mid level out of its reach for ever. It takes
            // the other side's mean, and the two part from there.
            if (k + n > settled) [[unlikely]] {
                if (weight0 > reached && weight1 * unreached < weight0) half1 = half0 / weight0 * weight1;
                else if (weight1 > reached && weight0 * unreached < weight1) half0 = half1 / weight1 * weight0;
            }
            mid = half1 / weight1 + half0 / weight0;
            band = hysteresis * (half1 / weight1 - half0 / weight0);
            if (n == group) {
                above = side & 0xFF;
                below = side >> 8;
                std::memcpy(ds.data() + base + i, d.data(), sizeof d);
            }
        }
        if (whole) {
            bands[(k + n - 1) / group - k0 / group] = band;
            below_zero |= band < 0;
        }
        place(high, i + 2, above);
        place(low, i + 2, below);
        i += n;
    }
    means_ = {Level{2 * half0, weight0}, Level{2 * half1, weight1}};
    mid_ = mid;
    band_ = band;
    outputs_ = k0 + m;
    std::copy_n(ds.begin() + static_cast<std::ptrdiff_t>(base + m - 3), 3, d_.begin());

    // Output i looks at the two before it: a crossing of the mid level
    // between them, and the later one past the band.
    enum { up, down, rise, fall };
    BlockBits bits[4];
    for (std::size_t w = 0; w < block / 64; ++w) {
        const std::uint64_t low_before = low[w], low_now = low[w] >> 1 | low[w + 1] << 63;
        const std::uint64_t high_now = high[w] >> 1 | high[w + 1] << 63;
        bits[up][w] = low_before & ~low_now;
        bits[down][w] = ~low_before & low_now;
        bits[rise][w] = below_zero ? ~std::uint64_t{0} : high_now;
        bits[fall][w] = below_zero ? ~std::uint64_t{0} : low_now;
    }
    if (k0 < 3)   // the first outputs have no two before them
        for (BlockBits& b : bits)
            b[0] &= ~std::uint64_t{0} << (3 - k0);

    // Level changes, and the last crossing of the mid level before each.
    std::array<Change, block> changes;
    std::size_t count = 0;
    for (std::size_t from = 0;;) {
        const BlockBits& maybe = bits[level_ == 0 ? rise : fall];
        std::size_t at = first_set(maybe, from, m);
        const auto band_at = [&](std::size_t i) { return bands[(k0 + i) / group - k0 / group]; };
        while (at < m && !(level_ == 0 ? ds[base + at - 1] > band_at(at) : ds[base + at - 1] < -band_at(at)))
            at = first_set(maybe, at + 1, m);
        const std::size_t cross = last_set(bits[level_ == 0 ? up : down], from, std::min(at, m - 1));
        if (at == m) {
            if (cross != none) {
                crossed_ = true;
                cross_index_ = k0 + cross - 2;
                std::copy_n(ds.begin() + static_cast<std::ptrdiff_t>(base + cross - 3), 4, cross_d_.begin());
            }
            break;
        }
        Change& c = changes[count++];
        // No crossing seen yet only at the very start, with the signal
        // already past the band: stamp it where it was found.
        if (cross != none)
            c = {k0 + cross - 2, ds.data() + base + cross - 3, 0};
        else if (crossed_)
            c = {cross_index_, ds.data(), 0};
        else
            c = {k0 + at - 1, nullptr, 0};
        level_ ^= 1;
        c.level = level_;
        crossed_ = false;
        from = at + 1;
    }

    std::array<const double*, block> windows{};
    for (std::size_t c = 0; c < count; ++c)
        windows[c] = changes[c].around;
    std::array<double, block> fractions;
    fit_crossings(windows.data(), count, fractions.data());
    for (std::size_t c = 0; c < count; ++c)
        sink.crossing(stamp(changes[c].index, fractions[c]), changes[c].level);
}

// Time of a crossing `fraction` of a sample after output `index`.
std::uint64_t AudioSlicer::stamp(std::uint64_t index, double fraction) const
{
    // Exact integers from the sample count, rounded once: nothing drifts.
    const auto delay = static_cast<std::int64_t>((taps_n_ - 1) / 2);
    const auto at = static_cast<std::int64_t>(index) - delay;
    // Rounded as llround() would, without the call: the fraction is never
    // negative, and adding a half to a value of a half or more is exact.
    const double part = fraction * static_cast<double>(ticks_per_second);
    const std::int64_t ticks = at * static_cast<std::int64_t>(ticks_per_second) +
                               (part < 0.5 ? 0 : static_cast<std::int64_t>(part + 0.5));
    const std::int64_t rate = rate_hz_;
    return ticks <= 0 ? 0 : static_cast<std::uint64_t>((ticks + rate / 2) / rate);
}

void AudioSlicer::print(std::ostream& out) const
{
    out << "AudioSlicer rate=" << rate_hz_ << "Hz taps=" << taps_n_ << " samples=" << samples_
        << " level=" << level_ <<  " hi=" << means_[1].sum / means_[1].weight << " lo=" << means_[0].sum / means_[0].weight;
}

} // namespace capture
