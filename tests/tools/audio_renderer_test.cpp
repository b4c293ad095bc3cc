#include "capture/audio_source.hpp"
#include "capture/edge_capture.hpp"
#include "capture/slicer_interrupt.hpp"
#include "decode/decoder_chain.hpp"
#include "tools/synth/audio_renderer.hpp"
#include "tools/synth/audio_writer.hpp"
#include "tools/synth/call_source.hpp"
#include "tools/synth/generator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<float> render(const synth::AudioOptions& audio, const synth::LineOptions& line, double seconds,
                          synth::FrameListener* listener = nullptr)
{
    synth::BusySite calls(10, seconds / 60.0, 3);
    synth::Site site = calls.site();
    synth::Generator gen(site, calls, line, listener);
    synth::AudioRenderer r(gen, audio);
    std::vector<float> x(r.total_samples());
    EXPECT_EQ(r.render(x.data(), x.size()), x.size());
    float spare;
    EXPECT_EQ(r.render(&spare, 1), 0u);
    return x;
}

// The noise is what the options say against the clean signal, the offset
// and the polarity are where they should be, and a seed fixes it all.
TEST(AudioRenderer, NoiseOffsetAndPolarityAreAsAsked)
{
    synth::AudioOptions clean;
    clean.rate_hz = 44100;
    clean.dc = 1.0 / 3.0;
    synth::AudioOptions noisy = clean;
    noisy.snr_db = 6.0;
    synth::LineOptions line;
    const auto a = render(clean, line, 2.0);
    const auto b = render(noisy, line, 2.0);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(b, render(noisy, line, 2.0));

    double mean = 0, power = 0, noise = 0;
    const double offset = 2 * clean.amplitude * clean.dc;
    for (std::size_t i = 0; i < a.size(); ++i) {
        mean += a[i];
        power += (a[i] - offset) * (a[i] - offset);
        noise += (b[i] - a[i]) * (b[i] - a[i]);
    }
    mean /= a.size();
    power /= a.size();
    noise /= a.size();
    EXPECT_NEAR(mean, offset, 0.1 * clean.amplitude);   // the bits are nearly balanced
    // The noise is set against the square bit stream's power, amplitude
    // squared; the shaped signal has a little less (the Gaussian takes 3 dB
    // off the 1010 runs of the sync), so the SNR is never better than asked.
    const double a2 = clean.amplitude * clean.amplitude;
    EXPECT_NEAR(10 * std::log10(a2 / noise), 6.0, 0.05);
    EXPECT_LT(power, a2);
    EXPECT_GT(10 * std::log10(power / a2), -1.5);

    line.invert_from_s = 0.0;
    const auto inverted = render(clean, line, 2.0);
    for (std::size_t i = 0; i < a.size(); i += 97)
        ASSERT_NEAR(inverted[i] - offset, -(a[i] - offset), 1e-6) << i;
}

struct Sent : synth::FrameListener {
    std::vector<decode::ccdat> messages;
    void on_frame(const synth::Frame& f) override
    {
        for (const synth::Message& m : f.messages)
            messages.push_back({static_cast<std::int16_t>(m.cmd), static_cast<std::int16_t>(m.lcn),
                                static_cast<std::int16_t>(m.stat), static_cast<std::int16_t>(m.id), 0});
    }
};

struct Shown : decode::MessageSink {
    std::vector<decode::ccdat> messages;
    void show(decode::ccdat m) override { messages.push_back(m); }
    void polarity(bool) override {}
};

// The generator's WAV, read by the audio edge source through comint and the
// ring, decodes to the messages sent: all of them at 12 dB with a DC offset
// and 200 ppm, but for the decoder's first frame and the stream's last.
TEST(AudioRenderer, WavRoundTripThroughTheAudioSource)
{
    synth::AudioOptions audio;
    audio.rate_hz = 44100;
    audio.snr_db = 12.0;
    audio.dc = -0.3;
    audio.drift = 0.05;
    synth::LineOptions line;
    line.rate_ppm = 200;
    Sent sent;
    const auto x = render(audio, line, 3.0, &sent);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("edacs_roundtrip_" + std::to_string(::getpid()) + ".wav")).string();
    synth::AudioWriter writer;
    ASSERT_EQ(writer.open(path, synth::AudioFormat::wav, audio.rate_hz), "");
    ASSERT_TRUE(writer.write(x.data(), x.size()));
    ASSERT_EQ(writer.close(), "");

    platform::PortSpace ports{0x3F8, 0xB8};
    platform::VectorTable vectors;
    capture::RingBuffer ring;
    capture::EdgeCapture cap{ports, ring, 0x3F8};
    capture::AudioSource source(ring, path, 48000, 0.0, ports, vectors);
    Shown shown;
    decode::DecoderChain chain(shown);
    ASSERT_TRUE(source.open()) << source.error();
    EXPECT_EQ(source.rate_hz(), 44100);
    capture::SlicerInterrupt interrupt(ports, vectors, cap, capture::slicer_port(1));
    source.start();   // a file starts once the UART is set up
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(source.finished() && !ring.has_unread()) && std::chrono::steady_clock::now() < until) {
        if (ring.has_unread())
            chain.clock.proc_edge(ring.take());
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_TRUE(source.finished());
    EXPECT_EQ(source.error(), "");
    // The last three sent wait for syncs after the end.
    const std::vector<decode::ccdat> expect(sent.messages.begin(), sent.messages.end() - 3);
    EXPECT_EQ(shown.messages, expect);
    std::filesystem::remove(path);
}

} // namespace
