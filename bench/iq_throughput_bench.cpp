// Throughput of the IQ path at 2.4 MHz on one core: cu8 samples to complex,
// the control channel found, corrected, discriminated, sliced and decoded;
// then the same with every voice channel of a 25-channel site demodulated
// as well. The counter x_real_time is the band's seconds per second, once
// the control channel is found: the search over the first half second is
// a cost paid once a run, measured on its own.
#include "bench/audio_chain.hpp"
#include "iq/control_receiver.hpp"
#include "iq/iq_format.hpp"
#include "iq/voice_channel.hpp"
#include "tools/synth/iq_renderer.hpp"

#include <benchmark/benchmark.h>

#include <complex>
#include <memory>
#include <vector>

namespace {

constexpr long rate = 2400000;
constexpr double center_mhz = 851.3125;

// Four seconds of a busy site as rtl_sdr writes it.
const std::vector<unsigned char>& recording()
{
    static const std::vector<unsigned char> bytes = [] {
        synth::BusySite calls(25, 4.0 / 60.0, 5);
        synth::CallList none({});
        synth::LineOptions line;
        synth::Generator gen(calls.site(), calls, line);
        synth::IqOptions o;
        o.rate_hz = rate;
        o.center_mhz = center_mhz;
        o.control_mhz = 851.0125;
        o.cnr_db = 12;
        o.freq_ppm = 30;
        synth::IqRenderer renderer(gen, none, o);
        std::vector<std::complex<float>> band(renderer.total_samples());
        band.resize(renderer.render(band.data(), band.size()));
        std::vector<unsigned char> out(2 * band.size());
        iq::encode_iq(band.data(), band.size(), iq::IqFormat::cu8, out.data());
        return out;
    }();
    return bytes;
}

void run(benchmark::State& state, int voice_channels, bool search_only = false)
{
    const auto& bytes = recording();
    const std::size_t block = 16384;
    const std::size_t opening = static_cast<std::size_t>(rate * iq::ControlReceiver::acquire_s) / block * block + block;
    const std::size_t total = search_only ? opening : bytes.size() / 2;
    std::vector<std::complex<float>> band(block);
    std::vector<std::int16_t> pcm;
    for (auto _ : state) {
        if (!search_only) state.PauseTiming();
        iq::ControlSettings s;
        s.rate_hz = rate;
        s.center_hz = center_mhz * 1e6;
        s.candidates_hz = {851.0125e6};
        iq::ControlReceiver receiver(s);
        std::uint64_t now = 0;
        audio_bench::DecodedMessages decoded(now);
        decode::DecoderChain chain(decoded);
        audio_bench::RecordFeed feed(chain.clock, now);
        std::vector<std::unique_ptr<iq::VoiceChannel>> voices;
        for (int k = 1; k <= voice_channels; ++k)
            voices.push_back(std::make_unique<iq::VoiceChannel>(rate, receiver.offset_of(851.0125e6 + 25000.0 * k), 12500));
        for (std::size_t at = 0; at < total; at += block) {
            if (at == opening && !search_only) state.ResumeTiming();
            const std::size_t n = std::min(block, total - at);
            iq::decode_iq(bytes.data() + 2 * at, n, iq::IqFormat::cu8, band.data());
            receiver.process(band.data(), n, feed);
            for (auto& v : voices) {
                pcm.clear();
                v->process(band.data(), n, pcm);
            }
        }
        receiver.finish(feed);
        benchmark::DoNotOptimize(decoded.got.size());
    }
    const std::size_t timed = search_only ? total : total - opening;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * timed));
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(timed) / rate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ControlChannelSearch(benchmark::State& state) { run(state, 0, true); }
void BM_ControlChannel(benchmark::State& state) { run(state, 0); }
void BM_ControlAnd25VoiceChannels(benchmark::State& state) { run(state, 25); }

} // namespace

BENCHMARK(BM_ControlChannelSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlChannel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControlAnd25VoiceChannels)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
