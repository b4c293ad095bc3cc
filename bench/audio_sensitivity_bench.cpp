// Sensitivity of the audio slicer through the whole decoding chain: a busy
// site rendered as discriminator audio (Gaussian BT 0.5, DC offset of a
// third of the swing, slow drift, white noise over 0..fs/2), sliced, decoded,
// and scored against the messages sent.
//
//   audio_sensitivity_bench [seconds per cell, default 40]
#include "bench/audio_chain.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

audio_bench::Score run_cell(long rate, double ppm, double snr_db, double seconds, std::uint64_t seed)
{
    synth::BusySite calls(20, seconds / 60.0, seed);
    synth::Site site = calls.site();
    synth::LineOptions line;
    line.rate_ppm = ppm;
    line.seed = seed;
    audio_bench::SentMessages sent;
    synth::Generator gen(site, calls, line, &sent);

    synth::AudioOptions audio;
    audio.rate_hz = rate;
    audio.snr_db = snr_db;
    audio.dc = 1.0 / 3.0;
    audio.drift = 0.05;
    audio.seed = seed;
    synth::AudioRenderer renderer(gen, audio);

    std::uint64_t now_ticks = 0;
    audio_bench::DecodedMessages decoded(now_ticks);
    decode::DecoderChain chain(decoded);
    capture::AudioSlicer slicer(rate);
    audio_bench::RecordFeed feed(chain.clock, now_ticks);
    std::array<float, 4096> block;
    while (const std::size_t n = renderer.render(block.data(), block.size()))
        slicer.process(block.data(), n, feed);
    return audio_bench::score(sent.sent, decoded.got);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 40.0;
    const std::array<double, 7> snrs{20, 12, 10, 8, 6, 4, 2};
    std::printf("Decoded share of sent messages / messages decoded that were never sent\n");
    std::printf("(%.0f s of a busy site per cell, DC offset 1/3 of the swing, drift 5 %%, BT 0.5)\n\n", seconds);
    std::printf("%-18s", "rate, offset");
    for (double snr : snrs)
        std::printf("  %5.0f dB     ", snr);
    std::printf("\n");
    std::uint64_t seed = 11;
    for (long rate : {48000L, 44100L, 96000L}) {
        for (double ppm : {0.0, 200.0}) {
            std::printf("%6ld Hz %4.0f ppm ", rate, ppm);
            for (double snr : snrs) {
                const audio_bench::Score s = run_cell(rate, ppm, snr, seconds, ++seed);
                std::printf("  %6.2f%% %4zu", 100.0 * s.share(),
                            s.invented);
                std::fflush(stdout);
            }
            std::printf("\n");
        }
    }
    return 0;
}
