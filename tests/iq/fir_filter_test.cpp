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
