#include "capture/audio_slicer.hpp"
#include "scalar_slicer.hpp"
#include "tools/synth/audio_renderer.hpp"
#include "tools/synth/call_source.hpp"
#include "tools/synth/generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace {

using capture::AudioSlicer;

struct Crossing {
    std::uint64_t ticks;
    int level;
};

struct Collect : AudioSlicer::Sink {
    std::vector<Crossing> got;
    void crossing(std::uint64_t time_ticks, int level) override { got.push_back({time_ticks, level}); }
};

constexpr double tick_hz = 1193182.0;

std::vector<Crossing> run(AudioSlicer& slicer, const std::vector<float>& x, std::size_t block)
{
    Collect sink;
    for (std::size_t at = 0; at < x.size(); at += block)
        slicer.process(x.data() + at, std::min(block, x.size() - at), sink);
    return sink.got;
}

TEST(AudioSlicer, TakesOnlyRatesItCanFilter)
{
    for (long rate : {22050L, 44100L, 48000L, 96000L, 192000L})
        EXPECT_NO_THROW(AudioSlicer{rate}) << rate;
    for (long rate : {0L, 8000L, 22049L, 192001L, -48000L}) {
        try {
            AudioSlicer slicer(rate);
            ADD_FAILURE() << rate << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("22050 to 192000"), std::string::npos) << e.what();
        }
    }
}

// A sine keeps its zero crossings through any linear-phase filter, so the
// crossings are known exactly: k half periods, stamped to the nearest tick.
// The budget is that rounding (half a tick), the cubic fit between samples
// (under a twentieth of a tick at 44.1 kHz and up, six tenths at 22.05 kHz,
// where a 4.8 kHz sine, a 1010 pattern, has only 4.6 samples a half
// period), and the mid level, worked out every eighth sample while the level
// means ripple with the tone (up to a tenth of a tick).
double budget(long rate) { return 0.5 + (rate >= 44100 ? 0.05 : 0.6) + 0.1; }

TEST(AudioSlicer, SineCrossingsLandOnTheirTicksAtEveryRate)
{
    for (long rate : {22050L, 44100L, 48000L, 96000L, 192000L}) {
        for (double freq : {1000.0, 4800.0}) {
            const std::size_t n = static_cast<std::size_t>(rate) * 2;
            std::vector<float> x(n);
            for (std::size_t i = 0; i < n; ++i)
                x[i] = static_cast<float>(0.3 + 0.25 * std::sin(2 * std::numbers::pi * freq * i / rate));
            AudioSlicer slicer(rate);
            const auto got = run(slicer, x, 1000);
            ASSERT_GT(got.size(), 100u);
            double worst = 0;
            std::size_t checked = 0;
            for (const auto& c : got) {
                const double half_periods = c.ticks / tick_hz * 2 * freq;
                if (c.ticks < 0.15 * tick_hz)   // the level means are still settling
                    continue;
                const double k = std::round(half_periods);   // k-th zero crossing
                const double expect = k / (2 * freq) * tick_hz;
                worst = std::max(worst, std::abs(static_cast<double>(c.ticks) - expect));
                // Even crossings of a sine go up.
                EXPECT_EQ(c.level, static_cast<long long>(k) % 2 == 0 ? 1 : 0) << rate << " " << freq;
                ++checked;
            }
            EXPECT_GT(checked, 2 * freq * 1.5);
            EXPECT_LE(worst, budget(rate)) << rate << " Hz, sine of " << freq << " Hz";
        }
    }
}

// Exact sample counts: a minute in, the stamps are as close as at the start.
TEST(AudioSlicer, StampsDoNotDriftOverAMinute)
{
    const long rate = 22050;
    const double freq = 1000.0;
    std::vector<float> x(static_cast<std::size_t>(rate) * 60);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * std::fmod(freq * i / rate, 1.0)));
    AudioSlicer slicer(rate);
    const auto got = run(slicer, x, 4096);
    ASSERT_GT(got.size(), 2 * 60 * 1000u - 2);
    for (std::size_t k = got.size() - 100; k < got.size(); ++k) {
        const double expect = std::round(got[k].ticks / tick_hz * 2 * freq) / (2 * freq) * tick_hz;
        EXPECT_NEAR(static_cast<double>(got[k].ticks), expect, budget(rate)) << k;
    }
}

// Square bits through a Gaussian, runs of 3 to 12 bits so that each crossing
// sits on its transition, riding on an offset of a whole swing that drifts
// by a quarter swing more over the two seconds: every transition gives
// exactly one crossing, on time. Each level mean follows the drift over about
// 40 ms (20 ms of its own samples), so the mid level trails it by up to
// 0.0025 full scale, 0.7 tick on these edges; with the sine's budget,
// 1.5 ticks. Without the level tracking most crossings would be lost.
TEST(AudioSlicer, FollowsDcOffsetAndDrift)
{
    const long rate = 48000;
    const double bit_ticks = tick_hz / 9600.0;
    const double sigma = 0.265 * bit_ticks;   // BT 0.5
    std::vector<double> edges;
    std::uint32_t seed = 3;
    for (double t = 20 * bit_ticks; t < 1.9 * tick_hz;) {
        seed = seed * 1664525u + 1013904223u;
        t += (3 + (seed >> 16) % 10) * bit_ticks;
        edges.push_back(t);
    }
    std::vector<float> x(static_cast<std::size_t>(rate) * 2);
    const double amplitude = 0.2;
    std::size_t first = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = i * tick_hz / rate;
        while (first < edges.size() && edges[first] < t - 6 * sigma)
            ++first;
        double level = first % 2 ? 1.0 : -1.0;
        for (std::size_t k = first; k < edges.size() && edges[k] < t + 6 * sigma; ++k)
            level += (k % 2 ? -2.0 : 2.0) * 0.5 * std::erfc(-(t - edges[k]) / sigma / std::numbers::sqrt2);
        const double drift = 0.1 * std::sin(2 * std::numbers::pi * 0.1 * i / rate);
        x[i] = static_cast<float>(amplitude * level + 0.4 + drift);
    }
    AudioSlicer slicer(rate);
    const auto got = run(slicer, x, 1024);
    std::size_t k = 0, checked = 0;
    for (const auto& c : got) {
        if (c.ticks < 0.2 * tick_hz)   // settling
            continue;
        while (k < edges.size() && edges[k] < c.ticks - 10)
            ++k;
        ASSERT_LT(k, edges.size());
        EXPECT_NEAR(static_cast<double>(c.ticks), edges[k], 1.5) << "crossing near " << edges[k];
        EXPECT_EQ(c.level, k % 2 ? 0 : 1);
        ++k;
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<std::size_t>(std::count_if(edges.begin(), edges.end(),
                                                              [](double e) { return e > 0.2 * tick_hz + 10; })));
}

TEST(AudioSlicer, BlockSizeDoesNotChangeTheCrossings)
{
    std::vector<float> x(30000);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < x.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = static_cast<float>(std::sin(i * 0.3) + (static_cast<int>(seed >> 16) - 32768) / 40000.0);
    }
    AudioSlicer whole(48000);
    const auto expect = run(whole, x, x.size());
    ASSERT_GT(expect.size(), 100u);
    for (std::size_t block : {1u, 7u, 255u, 256u, 257u, 4096u}) {
        AudioSlicer slicer(48000);
        const auto got = run(slicer, x, block);
        ASSERT_EQ(got.size(), expect.size()) << block;
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i].ticks, expect[i].ticks) << block << " at " << i;
    }
}

TEST(AudioSlicer, NonFiniteSamplesCountAsSilence)
{
    // A 4.8 kHz tone: one crossing every bit. A damaged float file puts NaN
    // and infinity in it; the crossings around them stay those of the tone.
    std::vector<float> x(48000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 4800.0 * i / 48000.0));
    AudioSlicer clean_slicer(48000);
    const auto clean = run(clean_slicer, x, 4096);
    x[1000] = std::numeric_limits<float>::quiet_NaN();
    x[2000] = std::numeric_limits<float>::infinity();
    x[0] = -std::numeric_limits<float>::infinity();
    AudioSlicer slicer(48000);
    const auto got = run(slicer, x, 4096);
    ASSERT_GT(clean.size(), 9000u);
    EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(clean.size()), 10.0);
    for (std::size_t i = 1; i < got.size(); ++i) ASSERT_GT(got[i].ticks, got[i - 1].ticks) << i;
}

} // namespace

// The block-wise slicer against the plain per-sample one on a busy site's
// audio, noisy enough that crossings sit anywhere between samples and the
// level means wander, at every kind of rate, offset, drift, bit rate error,
// level and split into blocks: the same crossings, each within a tick, and
// nearly all on the very tick.
TEST(AudioSlicer, CrossingsMatchThePlainPerSampleSlicerWithinATick)
{
    struct Case {
        long rate;
        double snr_db, dc, drift, ppm, amplitude;
        std::size_t block;
    };
    const Case cases[] = {
        {48000, 30, 0.0, 0.0, 0, 0.25, 4096},    {48000, 10, 0.33, 0.05, 200, 0.25, 4096},
        {48000, 4, 0.33, 0.05, -200, 0.25, 4096}, {48000, 0, -0.5, 0.1, 300, 0.25, 1000},
        {48000, 60, 1.0, 0.0, 0, 0.05, 4096},    {48000, 12, 0.33, 0.05, 200, 0.9, 257},
        {44100, 8, -0.2, 0.05, 200, 0.25, 4096}, {22050, 12, 0.33, 0.0, 0, 0.25, 4096},
        {22050, 3, 0.2, 0.1, -300, 0.25, 7},     {32000, 9, 0.1, 0.05, 100, 0.25, 4096},
        {50000, 7, -0.33, 0.05, -100, 0.25, 333}, {96000, 6, 0.1, 0.05, 100, 0.25, 4096},
        {192000, 10, 0.33, 0.05, 0, 0.25, 4096}, {192000, 2, -0.1, 0.1, 250, 0.5, 65536},
    };
    std::uint64_t seed = 3;
    for (const Case& c : cases) {
        synth::BusySite calls(20, 0.05, seed);
        synth::LineOptions line;
        line.rate_ppm = c.ppm;
        line.seed = seed;
        synth::Generator gen(calls.site(), calls, line);
        synth::AudioOptions audio;
        audio.rate_hz = c.rate;
        audio.snr_db = c.snr_db;
        audio.dc = c.dc;
        audio.drift = c.drift;
        audio.amplitude = c.amplitude;
        audio.seed = seed++;
        synth::AudioRenderer renderer(gen, audio);
        std::vector<float> x(static_cast<std::size_t>(3 * c.rate));
        x.resize(renderer.render(x.data(), x.size()));

        AudioSlicer slicer(c.rate);
        capture_test::ScalarSlicer plain(slicer);
        Collect want;
        plain.process(x.data(), x.size(), want);
        const auto got = run(slicer, x, c.block);
        const std::string where = std::to_string(c.rate) + " Hz, " + std::to_string(c.snr_db) + " dB, blocks of " +
                                  std::to_string(c.block);
        ASSERT_EQ(got.size(), want.got.size()) << where;
        ASSERT_GT(got.size(), 5000u) << where;
        std::size_t moved = 0;
        for (std::size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].level, want.got[k].level) << where << ", crossing " << k;
            const long long off = std::llabs(static_cast<long long>(got[k].ticks - want.got[k].ticks));
            ASSERT_LE(off, 1) << where << ", crossing " << k;
            moved += off != 0;
        }
        EXPECT_LT(moved, got.size() / 1000 + 1) << where;
    }
}

// A constant level far longer than the level means remember: their weights
// run down towards nothing while no output leaves the mid level, and once
// they are denormal their quotient wanders and gives edges out of silence.
// Floored, the silence stays silent and a tone after it crosses as at the start.
TEST(AudioSlicer, LongSilenceDoesNotStopTheSlicer)
{
    const long rate = 48000;
    for (const float dc : {0.0f, 0.4f}) {
        std::vector<float> x(static_cast<std::size_t>(rate) * 31, dc);
        const std::size_t tone = static_cast<std::size_t>(rate) * 30;
        for (std::size_t i = tone; i < x.size(); ++i)
            x[i] += static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 4800.0 * static_cast<double>(i - tone) / rate));
        AudioSlicer slicer(rate);
        const auto got = run(slicer, x, 4096);
        const auto in_tone = std::count_if(got.begin(), got.end(), [](const Crossing& c) { return c.ticks > 30 * tick_hz; });
        EXPECT_GT(in_tone, 9000) << dc;
        EXPECT_LT(got.size() - static_cast<std::size_t>(in_tone), 3u) << dc;
    }
}
