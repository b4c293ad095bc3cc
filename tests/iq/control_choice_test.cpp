// Which table frequency the control carrier is, from carriers that rise at
// assigned channels: a steady carrier or one rising elsewhere must not decide.
#include "iq/control_choice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

namespace {

constexpr double rate = 240000, center = 851.1e6;
constexpr double truth = 50e-6;   // the dongle's error; the control channel is guess 0
const std::vector<double> guesses = {851.0125e6, 851.0375e6, 851.0625e6};
const double carrier = guesses[0] * (1 + truth) - center;

struct Tone {
    double hz;        // in the band
    double from_s;    // keyed up here
};

// A band with weak noise and CW carriers, fed to `choice` in blocks up to
// `until_s`; the first decision and the stream time it came at.
std::optional<std::size_t> run(iq::ControlChoice& choice, const std::vector<Tone>& tones, double until_s, double& at_s)
{
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<std::complex<float>> block(16384);
    const auto total = static_cast<std::uint64_t>(until_s * rate);
    for (std::uint64_t first = 0; first < total; first += block.size()) {
        for (std::size_t k = 0; k < block.size(); ++k) {
            const double t = static_cast<double>(first + k) / rate;
            std::complex<float> x(noise(random), noise(random));
            for (const Tone& tone : tones)
                if (t >= tone.from_s) x += std::polar(0.1f, static_cast<float>(2 * std::numbers::pi * tone.hz * t));
            block[k] = x;
        }
        if (const auto chosen = choice.band(block.data(), block.size(), carrier)) {
            at_s = static_cast<double>(first + block.size()) / rate;
            return chosen;
        }
    }
    return std::nullopt;
}

// Where LCN frequency `hz` shows in the band under guess g.
double place(double hz, std::size_t g)
{
    const double share = (carrier + center - guesses[g]) / guesses[g];
    return hz * (1 + share) - center;
}

} // namespace

TEST(ControlChoice, ACarrierRisingAtTheAssignedChannelNamesItsGuessOnceHeard)
{
    iq::ControlChoice choice(rate, center, guesses);
    const double lcn = 851.1125e6;
    choice.assigned(lcn, static_cast<std::uint64_t>(0.8 * rate));
    // Where guess 2 looks a carrier was already on: no evidence for it.
    double at = 0;
    const auto chosen = run(choice, {{place(lcn, 0), 0.8}, {place(lcn, 2), 0.0}}, 1.5, at);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, 0u);
    EXPECT_EQ(choice.votes(), (std::vector<int>{1, 0, 0}));
    EXPECT_GE(at, 0.8 + iq::ControlChoice::after_s[1]);
    EXPECT_LT(at, 1.0);
}

TEST(ControlChoice, TwoPlacesRisingAtOnceWaitForALeadOfTwo)
{
    const double a = 851.1125e6, b = 851.1625e6, c = 851.1375e6;
    const std::vector<Tone> tones = {{place(a, 0), 0.6}, {place(a, 1), 0.6}, {place(b, 0), 1.0}, {place(c, 0), 1.4}};
    {
        iq::ControlChoice choice(rate, center, guesses);
        choice.assigned(a, static_cast<std::uint64_t>(0.6 * rate));
        choice.assigned(b, static_cast<std::uint64_t>(1.0 * rate));
        double at = 0;
        EXPECT_FALSE(run(choice, tones, 1.3, at));   // 2 to 1 does not yet decide
        EXPECT_EQ(choice.votes(), (std::vector<int>{2, 1, 0}));
    }
    iq::ControlChoice choice(rate, center, guesses);
    choice.assigned(a, static_cast<std::uint64_t>(0.6 * rate));
    choice.assigned(b, static_cast<std::uint64_t>(1.0 * rate));
    choice.assigned(c, static_cast<std::uint64_t>(1.4 * rate));
    double at = 0;
    const auto chosen = run(choice, tones, 2.0, at);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, 0u);
    EXPECT_GT(at, 1.4);
}

TEST(ControlChoice, NoAssignmentOrOneOutsideTheBandDecidesNothing)
{
    iq::ControlChoice choice(rate, center, guesses);
    choice.assigned(852.5e6, static_cast<std::uint64_t>(0.5 * rate));
    double at = 0;
    EXPECT_FALSE(run(choice, {{place(851.1125e6, 0), 0.5}}, 1.2, at));
    EXPECT_EQ(choice.votes(), (std::vector<int>{0, 0, 0}));
}
