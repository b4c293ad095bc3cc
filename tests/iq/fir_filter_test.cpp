// The channel filters: the same bits on every machine and however the band
// is cut into blocks, the pass band kept and the aliases gone, and the
// discriminator reading a carrier's frequency.
#include "iq/fir_filter.hpp"
#include "iq/fm_channel.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

using Samples = std::vector<std::complex<float>>;

// Exactly representable, varied samples: no libm in the way of a bitwise comparison.
Samples ramp(std::size_t n)
{
    Samples s(n);
    for (std::size_t k = 0; k < n; ++k)
        s[k] = {static_cast<float>(static_cast<int>(k * 37 % 255) - 127) / 128.0f,
                static_cast<float>(static_cast<int>(k * 91 % 253) - 126) / 128.0f};
    return s;
}

// The filter's arithmetic written plainly: eight lanes of running sums over
// sixteen floats a step (two vectors of eight), the two vectors added, then
// the even and the odd lanes in pairs. Any SIMD build must give these bits.
Samples plain(const iq::FirDesign& d, const Samples& in)
{
    const std::size_t taps = d.pairs.size() / 2;
    std::vector<float> window(2 * (taps - 1), 0.0f);
    for (const auto& x : in) {
        window.push_back(x.real());
        window.push_back(x.imag());
    }
    Samples out;
    for (std::size_t at = 0; at + 2 * taps <= window.size(); at += 2 * d.factor) {
        float s0[8] = {}, s1[8] = {};
        for (std::size_t j = 0; j < 2 * taps; j += 16)
            for (int l = 0; l < 8; ++l) {
                s0[l] += d.pairs[j + l] * window[at + j + l];
                s1[l] += d.pairs[j + 8 + l] * window[at + j + 8 + l];
            }
        float s[8];
        for (int l = 0; l < 8; ++l) s[l] = s0[l] + s1[l];
        out.emplace_back((s[0] + s[2]) + (s[4] + s[6]), (s[1] + s[3]) + (s[5] + s[7]));
    }
    return out;
}

TEST(FirFilter, GivesThePlainArithmeticsBitsInAnyBlocking)
{
    std::vector<float> taps(37);
    for (std::size_t k = 0; k < taps.size(); ++k) taps[k] = static_cast<float>(static_cast<int>(k * 13 % 29) - 14) / 64.0f;
    const Samples in = ramp(5000);
    for (const unsigned factor : {1u, 5u, 10u}) {
        const auto design = std::make_shared<const iq::FirDesign>(taps, factor);
        const Samples want = plain(*design, in);
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, in.size()}) {
            iq::FirFilter f(design);
            Samples got(in.size() / factor + 2);
            std::size_t n = 0;
            for (std::size_t at = 0; at < in.size(); at += block)
                n += f.process(in.data() + at, std::min(block, in.size() - at), got.data() + n);
            got.resize(n);
            ASSERT_EQ(got.size(), want.size()) << "factor " << factor << ", blocks of " << block;
            for (std::size_t k = 0; k < n; ++k) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k].real()), std::bit_cast<std::uint32_t>(want[k].real()))
                    << "factor " << factor << ", blocks of " << block << ", output " << k;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k].imag()), std::bit_cast<std::uint32_t>(want[k].imag()));
            }
        }
    }
}

// The real filter's arithmetic written plainly: eight lanes over sixteen
// floats a step, the two vectors added, the lanes folded in halves.
std::vector<float> plain_real(const std::vector<float>& taps, std::size_t factor, const std::vector<float>& in)
{
    const std::size_t padded = (taps.size() + 15) / 16 * 16;
    std::vector<float> t(padded - taps.size(), 0.0f);   // the padding meets the oldest samples
    for (std::size_t j = taps.size(); j-- > 0;) t.push_back(taps[j]);
    std::vector<float> window(padded - 1, 0.0f);
    window.insert(window.end(), in.begin(), in.end());
    std::vector<float> out;
    for (std::size_t at = 0; at + padded <= window.size(); at += factor) {
        float s0[8] = {}, s1[8] = {};
        for (std::size_t j = 0; j < padded; j += 16)
            for (int l = 0; l < 8; ++l) {
                s0[l] += t[j + l] * window[at + j + l];
                s1[l] += t[j + 8 + l] * window[at + j + 8 + l];
            }
        float v[8];
        for (int l = 0; l < 8; ++l) v[l] = s0[l] + s1[l];
        out.push_back(((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7])));
    }
    return out;
}

TEST(RealFirFilter, GivesThePlainArithmeticsBitsInAnyBlocking)
{
    std::vector<float> taps(63);
    for (std::size_t k = 0; k < taps.size(); ++k) taps[k] = static_cast<float>(static_cast<int>(k * 11 % 31) - 15) / 64.0f;
    std::vector<float> in(3001);
    for (std::size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>(static_cast<int>(k * 37 % 255) - 127) / 128.0f;
    for (const unsigned factor : {1u, 2u, 3u}) {
        const auto design = std::make_shared<const iq::FirDesign>(taps, factor);
        const std::vector<float> want = plain_real(taps, factor, in);
        for (const std::size_t block : {std::size_t{1}, std::size_t{50}, in.size()}) {
            iq::RealFirFilter f(design);
            std::vector<float> got(in.size() / factor + 2);
            std::size_t n = 0;
            for (std::size_t at = 0; at < in.size(); at += block)
                n += f.process(in.data() + at, std::min(block, in.size() - at), got.data() + n);
            got.resize(n);
            ASSERT_EQ(got.size(), want.size()) << "factor " << factor << ", blocks of " << block;
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(want[k]))
                    << "factor " << factor << ", blocks of " << block << ", output " << k;
        }
    }
}

// Turning the taps stands in for mixing the band first: the same outputs
// as a mixer in double followed by the plain filter, within float rounding,
// and the same bits however the band is cut into blocks.
TEST(MixingDecimator, IsTheMixerThenTheFilterInAnyBlocking)
{
    const auto design = iq::FirDesign::comb(2.4e6, 10, 6500);
    const double radians = -2 * std::numbers::pi * 300e3 / 2.4e6 - 0.0123;
    const Samples in = ramp(12000);
    Samples mixed(in.size());
    for (std::size_t k = 0; k < in.size(); ++k)
        mixed[k] = std::complex<float>(std::complex<double>(in[k]) * std::polar(1.0, radians * static_cast<double>(k)));
    iq::FirFilter filter(design);
    Samples want(in.size() / 10 + 2);
    want.resize(filter.process(mixed.data(), mixed.size(), want.data()));
    Samples first;
    for (const std::size_t block : {std::size_t{7}, std::size_t{4096}, in.size()}) {
        iq::MixingDecimator m(design);
        m.set_step(radians);
        Samples got(in.size() / 10 + 2);
        std::size_t n = 0;
        for (std::size_t at = 0; at < in.size(); at += block)
            n += m.process(in.data() + at, std::min(block, in.size() - at), got.data() + n);
        got.resize(n);
        ASSERT_EQ(got.size(), want.size()) << "blocks of " << block;
        for (std::size_t k = 0; k < n; ++k) ASSERT_NEAR(std::abs(got[k] - want[k]), 0.0, 2e-5) << "blocks of " << block << ", output " << k;
        if (first.empty()) first = got;
        for (std::size_t k = 0; k < n; ++k)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(first[k])) << "blocks of " << block;
    }
}

Samples tone(double rate, double hz, std::size_t n)
{
    Samples s(n);
    for (std::size_t k = 0; k < n; ++k) s[k] = std::polar(1.0f, static_cast<float>(2 * std::numbers::pi * hz * k / rate));
    return s;
}

double power_out(const iq::FirDesign& d, const Samples& in)
{
    iq::FirFilter f(std::make_shared<const iq::FirDesign>(d));
    Samples out(in.size() / d.factor + 1);
    out.resize(f.process(in.data(), in.size(), out.data()));
    double p = 0;
    const std::size_t settled = out.size() / 2;
    for (std::size_t k = settled; k < out.size(); ++k) p += std::norm(out[k]);
    return p / static_cast<double>(out.size() - settled);
}

TEST(FirFilter, DecimatorKeepsThePassBandAndStopsWhatWouldAliasIntoIt)
{
    // 2.4 MHz to 240 kHz for a channel of +-6.5 kHz.
    const auto d = iq::FirDesign::decimator(2.4e6, 10, 6500);
    for (const double hz : {0.0, 3000.0, -6500.0}) EXPECT_NEAR(power_out(*d, tone(2.4e6, hz, 48000)), 1.0, 0.01) << hz;
    // Everything that folds within 6.5 kHz of the centre: 240 kHz away, and its multiples.
    for (const double hz : {240e3 - 6500, -240e3 + 3000, 480e3, 1.2e6 - 6500, 960e3 + 6000})
        EXPECT_LT(10 * std::log10(power_out(*d, tone(2.4e6, hz, 48000))), -55) << hz;
}

// The short first step: flat across the channel, and as far down as the
// full design wherever a stretch would fold onto the channel.
TEST(FirFilter, CombStopsOnlyWhatWouldFoldOntoTheChannel)
{
    const struct {
        double rate;
        unsigned factor;
    } cases[] = {{2.4e6, 10}, {1.2e6, 5}, {3.2e6, 16}};
    for (const auto& c : cases) {
        const auto d = iq::FirDesign::comb(c.rate, c.factor, 6500);
        const double out = c.rate / c.factor;
        EXPECT_LT(d->length, iq::FirDesign::decimator(c.rate, c.factor, 6500)->length) << c.rate;
        for (const double hz : {0.0, 3000.0, -6500.0}) EXPECT_NEAR(power_out(*d, tone(c.rate, hz, 48000)), 1.0, 0.02) << c.rate << " " << hz;
        for (unsigned k = 1; 2 * k <= c.factor; ++k)
            for (const double hz : {k * out - 6500, k * out + 6500, -(k * out) + 3000}) {
                if (std::abs(hz) >= c.rate / 2) continue;
                EXPECT_LT(10 * std::log10(power_out(*d, tone(c.rate, hz, 48000))), -55) << c.rate << " " << hz;
            }
    }
}

TEST(FmChannel, ReadsTheCarriersFrequencyAtEveryRate)
{
    // A carrier 1.5 kHz above the channel, the channel 300 kHz off the centre.
    for (const double rate : {240e3, 1.2e6, 2.4e6, 3.2e6}) {
        const double offset = rate > 1e6 ? 300e3 : 60e3;
        iq::FmChannel ch(rate, 48000, 6500);
        ch.set_offset(offset);
        const Samples band = tone(rate, offset + 1500, static_cast<std::size_t>(rate / 10));
        std::vector<float> hz;
        ch.process(band.data(), band.size(), hz);
        ASSERT_NEAR(static_cast<double>(hz.size()), 4800, 60) << rate;
        for (std::size_t k = hz.size() / 2; k < hz.size(); ++k) ASSERT_NEAR(hz[k], 1500, 1) << rate << " at " << k;
    }
}

} // namespace
