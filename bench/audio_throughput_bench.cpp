// Throughput of discriminator audio through the whole chain: an hour of a
// busy site at 48 kHz is written to a WAV file, then read back
//   1. by libsndfile into the slicer, the records straight into the decoder;
//   2. by the audio edge source, through comint and the ring, taken by this
//      thread as the headless main loop takes them, into the decoder.
// Prints each as a multiple of real time, with the peak resident memory.
//
//   audio_throughput_bench [minutes, default 60]
#include "bench/audio_chain.hpp"
#include "capture/audio_source.hpp"
#include "capture/edge_capture.hpp"
#include "capture/slicer_interrupt.hpp"
#include "tools/synth/audio_writer.hpp"

#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// Counts only, so the figures show the chain's memory and not a list.
struct CountSent : synth::FrameListener {
    std::size_t n = 0;
    void on_frame(const synth::Frame&) override { n += 2; }
};
using audio_bench::CountShown;

long peak_rss_kib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const long rate = 48000;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("edacs_throughput_" + std::to_string(getpid()) + ".wav")).string();

    auto t0 = std::chrono::steady_clock::now();
    std::size_t sent_messages = 0;
    {
        synth::BusySite calls(20, minutes, 7);
        synth::Site site = calls.site();
        synth::LineOptions line;
        line.rate_ppm = 200;
        CountSent sent;
        synth::Generator gen(site, calls, line, &sent);
        synth::AudioRenderer renderer(gen, audio_bench::busy_site_audio_options(rate));
        synth::AudioWriter writer;
        if (const std::string e = writer.open(path, synth::AudioFormat::wav, rate); !e.empty()) {
            std::fprintf(stderr, "%s\n", e.c_str());
            return 1;
        }
        std::vector<float> block(8192);
        while (const std::size_t n = renderer.render(block.data(), block.size()))
            writer.write(block.data(), n);
        if (const std::string e = writer.close(); !e.empty()) {
            std::fprintf(stderr, "%s\n", e.c_str());
            return 1;
        }
        sent_messages = sent.n;
    }
    const double audio_s = minutes * 60.0;
    std::printf("%.0f min of 48 kHz audio, %zu messages sent, written in %.1f s (%.0f MB)\n", minutes,
                sent_messages, seconds_since(t0), std::filesystem::file_size(path) / 1e6);
    const long rss_before = peak_rss_kib();

    {   // 1. slicer and decoder only
        t0 = std::chrono::steady_clock::now();
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        std::uint64_t now_ticks = 0;
        CountShown decoded;
        decode::DecoderChain chain(decoded);
        capture::AudioSlicer slicer(info.samplerate);
        audio_bench::RecordFeed feed(chain.clock, now_ticks);
        std::vector<float> block(4096);
        while (const sf_count_t n = sf_readf_float(f, block.data(), static_cast<sf_count_t>(block.size())))
            slicer.process(block.data(), static_cast<std::size_t>(n), feed);
        sf_close(f);
        const double wall = seconds_since(t0);
        std::printf("libsndfile -> slicer -> decoder:          %7.2f s, %6.0fx real time, %zu messages decoded\n",
                    wall, audio_s / wall, decoded.n);
    }
    {   // 2. the audio edge source through comint and the ring
        platform::PortSpace ports{0x3F8, 0xB8};
        platform::VectorTable vectors;
        capture::RingBuffer ring;
        capture::EdgeCapture cap{ports, ring, 0x3F8};
        capture::AudioSource source(ring, path, rate, 0.0, ports, vectors);
        CountShown decoded;
        decode::DecoderChain chain(decoded);
        if (!source.open()) {
            std::fprintf(stderr, "%s\n", source.error().c_str());
            return 1;
        }
        t0 = std::chrono::steady_clock::now();
        capture::SlicerInterrupt interrupt(ports, vectors, cap, capture::slicer_port(1));
        source.start();   // a file starts once the UART is set up
        for (;;) {
            if (ring.has_unread()) {
                chain.clock.proc_edge(ring.take());
                continue;
            }
            if (source.finished() && !ring.has_unread())
                break;
            // As the headless main loop waits for records: asleep until the writer's next one.
            ring.wait_for_records(std::chrono::milliseconds(10));
        }
        const double wall = seconds_since(t0);
        source.stop();
        std::printf("audio source -> comint -> ring -> decoder: %7.2f s, %6.0fx real time, %zu messages decoded,"
                    " %llu lost\n",
                    wall, audio_s / wall, decoded.n, static_cast<unsigned long long>(ring.lost()));
    }
    std::printf("peak resident memory: %ld KiB after writing the file, %ld KiB after both passes\n", rss_before,
                peak_rss_kib());
    std::filesystem::remove(path);
    return 0;
}
