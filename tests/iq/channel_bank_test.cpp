// The bank: a channel's carrier comes out of its own bin at its own
// frequency, the grid moved by the shift, and nothing of it in the others'
// pass bands.
#include "iq/channel_bank.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

TEST(ChannelBank, EachCarrierComesOutOfItsOwnBinAndNoOther)
{
    EXPECT_FALSE(iq::ChannelBank::fits(240000, 32000));   // not a whole number of grid steps
    EXPECT_FALSE(iq::ChannelBank::fits(960000, 32000));
    for (const auto& [rate, out] : {std::pair{2.4e6, 32000.0}, std::pair{1.2e6, 48000.0}, std::pair{3.2e6, 32000.0}}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(iq::ChannelBank::fits(rate, out));
        iq::ChannelBank bank(rate, out, 5200, 0.5);
        const double shift = 7300;   // the dongle's error, say
        bank.set_shift(shift);
        const int own = bank.keep(-17), neighbour = bank.keep(-16), far = bank.keep(40);
        const double carrier = -17 * iq::ChannelBank::grid_hz + shift + 1000;
        std::vector<std::complex<float>> band(static_cast<std::size_t>(rate / 5));
        for (std::size_t k = 0; k < band.size(); ++k)
            band[k] = std::polar(1.0f, static_cast<float>(std::fmod(2 * std::numbers::pi * carrier * static_cast<double>(k) / rate,
                                                                     2 * std::numbers::pi)));
        for (std::size_t at = 0; at < band.size(); at += 4096) bank.process(band.data() + at, std::min<std::size_t>(4096, band.size() - at));
        ASSERT_NEAR(static_cast<double>(bank.outputs()), out / 5, 2);
        // Past the filter's start: the own bin turns at 1 kHz with the carrier's power, the others hold nothing.
        const std::uint64_t from = bank.outputs() / 2;
        std::size_t n = 1000;
        const std::complex<float>* y = bank.read(own, from, n);
        ASSERT_EQ(n, 1000u);
        for (std::size_t k = 1; k < n; ++k) {
            ASSERT_NEAR(std::abs(y[k]), 1.0, 0.01);
            ASSERT_NEAR(std::arg(y[k] * std::conj(y[k - 1])) * out / (2 * std::numbers::pi), 1000, 1);
        }
        // A far bin holds nothing of it; the neighbour's only outside its pass band, for the channel filter.
        n = 1000;
        const std::complex<float>* z = bank.read(far, from, n);
        double p = 0;
        for (std::size_t k = 0; k < n; ++k) p += std::norm(z[k]);
        EXPECT_LT(10 * std::log10(p / static_cast<double>(n) + 1e-30), -55);
        n = 1000;
        z = bank.read(neighbour, from, n);
        double turn = 0;
        for (std::size_t k = 1; k < n; ++k) turn += std::arg(z[k] * std::conj(z[k - 1]));
        EXPECT_GT(std::abs(turn / static_cast<double>(n - 1) * out / (2 * std::numbers::pi)), 5200);
    }
}

} // namespace
