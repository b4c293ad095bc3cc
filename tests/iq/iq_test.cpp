// The IQ pieces on their own: sample formats, and how far the search pulls in.
#include "iq/control_receiver.hpp"
#include "iq/iq_format.hpp"
#include "tools/synth/generator.hpp"
#include "tools/synth/iq_renderer.hpp"

#include <gtest/gtest.h>

#include <bit>

#include <complex>
#include <vector>

namespace {

struct Count : capture::AudioSlicer::Sink {
    void crossing(std::uint64_t, int) override { ++n; }
    int n = 0;
};

} // namespace

TEST(IqFormat, EveryFormatRoundTripsWithinItsStepAndClipsAtFullScale)
{
    const std::vector<std::complex<float>> in{{0.0f, 0.0f}, {0.5f, -0.25f}, {-1.0f, 1.0f}, {3.0f, -7.0f}};
    const struct {
        iq::IqFormat format;
        float step;
    } cases[] = {{iq::IqFormat::cu8, 1 / 127.5f}, {iq::IqFormat::cs8, 1 / 127.0f}, {iq::IqFormat::cs16, 1 / 32767.0f},
                 {iq::IqFormat::cf32, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(iq::info(c.format).name);
        std::vector<unsigned char> bytes(in.size() * iq::info(c.format).bytes);
        iq::encode_iq(in.data(), in.size(), c.format, bytes.data());
        std::vector<std::complex<float>> out(in.size());
        iq::decode_iq(bytes.data(), in.size(), c.format, out.data());
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(out[k].real(), in[k].real(), c.step);
            EXPECT_NEAR(out[k].imag(), in[k].imag(), c.step);
        }
        if (c.format != iq::IqFormat::cf32) {
            EXPECT_NEAR(out[3].real(), 1.0f, c.step);
            EXPECT_NEAR(out[3].imag(), -1.0f, 2 * c.step);
        }
    }
    EXPECT_EQ(iq::format_of_sigmf("ci16_le"), iq::IqFormat::cs16);
    EXPECT_FALSE(iq::format_named("cu16"));
}

// The byte formats are widened sixteen at a time where the machine has
// vectors, the rest one by one: every byte value gives the same bits both ways.
TEST(IqFormat, ByteFormatsGiveEveryValuesBitsInVectorsAndOneByOne)
{
    std::vector<unsigned char> bytes(2 * 263);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>(k * 7 + 3);
    const struct {
        iq::IqFormat format;
        float centre, scale;
        bool is_signed;
    } cases[] = {{iq::IqFormat::cu8, 127.5f, 1 / 127.5f, false}, {iq::IqFormat::cs8, 0.0f, 1 / 127.0f, true}};
    for (const auto& c : cases)
        for (const std::size_t n : {std::size_t{263}, std::size_t{8}, std::size_t{5}}) {
            std::vector<std::complex<float>> out(n);
            iq::decode_iq(bytes.data(), n, c.format, out.data());
            const auto* f = reinterpret_cast<const float*>(out.data());
            for (std::size_t k = 0; k < 2 * n; ++k) {
                const int v = c.is_signed ? static_cast<signed char>(bytes[k]) : bytes[k];
                ASSERT_EQ(std::bit_cast<std::uint32_t>(f[k]), std::bit_cast<std::uint32_t>((static_cast<float>(v) - c.centre) * c.scale))
                    << iq::info(c.format).name << ", " << n << " samples, float " << k;
            }
        }
}

TEST(IqFormat, NonFiniteFloatsReadAsSilenceAndAbsurdOnesAreClippedAndCounted)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float raw[10] = {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.25f, inf, 1e30f, -2.0f, 0.5f, -0.5f, -inf, -inf};
    std::complex<float> out[5];
    EXPECT_EQ(iq::decode_iq(reinterpret_cast<const unsigned char*>(raw), 5, iq::IqFormat::cf32, out), 4u);
    EXPECT_EQ(out[0], std::complex<float>{});
    EXPECT_EQ(out[1], std::complex<float>{});
    EXPECT_EQ(out[2], (std::complex<float>{iq::max_level, -2.0f}));
    EXPECT_EQ(out[3], (std::complex<float>{0.5f, -0.5f}));
    EXPECT_EQ(out[4], std::complex<float>{});
}

// A second of site at 240 kHz with the dongle `ppm` off: found within the
// pull-in, not found beyond it.
TEST(ControlReceiver, PullsInSixtyPpmEitherWayAndNoFurther)
{
    for (const double ppm : {60.0, -60.0, 0.0, 85.0}) {
        SCOPED_TRACE(ppm);
        synth::Site site;
        site.duration_s = 1.5;
        synth::CallList calls({}), voice({});
        synth::LineOptions line;
        synth::Generator gen(site, calls, line);
        synth::IqOptions o;
        o.center_mhz = o.control_mhz = 851.0125;
        o.cnr_db = 15;
        o.freq_ppm = ppm;
        synth::IqRenderer renderer(gen, voice, o);
        std::vector<std::complex<float>> band(renderer.total_samples());
        band.resize(renderer.render(band.data(), band.size()));
        iq::ControlSettings s;
        s.rate_hz = 240000;
        s.center_hz = 851.0125e6;
        iq::ControlReceiver receiver(s);
        Count edges;
        receiver.process(band.data(), band.size(), edges);
        receiver.finish(edges);
        EXPECT_TRUE(receiver.locked());
        EXPECT_EQ(receiver.found(), ppm != 85.0);
        if (receiver.found()) {
            EXPECT_NEAR(receiver.ppm(), ppm, 1.0);
        }
        EXPECT_GT(edges.n, 1000);   // decoded either way: nothing is held back
    }
}
