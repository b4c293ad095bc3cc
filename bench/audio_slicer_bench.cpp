// The 48 kHz audio slicer alone, and with the decoder behind it, on a busy
// site rendered into memory once (12 dB SNR, a third of the swing of DC
// offset, 5 % drift), so only the work on the samples is timed.
//
//   audio_slicer_bench [benchmark flags]
//
// Ten minutes of audio; reports samples per second and the multiple of real time.
#include "bench/audio_chain.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<float> busy_site_audio(double seconds, long rate)
{
    synth::BusySite calls(20, seconds / 60.0, 7);
    synth::LineOptions line;
    line.rate_ppm = 200;
    synth::Generator gen(calls.site(), calls, line);
    synth::AudioRenderer renderer(gen, audio_bench::busy_site_audio_options(rate));
    std::vector<float> out(static_cast<std::size_t>(seconds * static_cast<double>(rate)) + 8192);
    std::size_t n = 0;
    while (n < out.size())
        if (const std::size_t got = renderer.render(out.data() + n, std::min<std::size_t>(8192, out.size() - n)))
            n += got;
        else
            break;
    out.resize(n);
    return out;
}

struct CountCrossings : capture::AudioSlicer::Sink {
    std::uint64_t n = 0;
    void crossing(std::uint64_t, int) override { ++n; }
};

using audio_bench::CountShown;

const std::vector<float>& ten_minutes()
{
    static const std::vector<float> samples = busy_site_audio(600.0, 48000);
    return samples;
}

template <bool with_decoder>
void slice(benchmark::State& state)
{
    const std::vector<float>* samples = &ten_minutes();
    constexpr long rate = 48000;
    constexpr std::size_t block = 4096;   // as the audio source reads
    std::uint64_t out = 0;
    for (auto _ : state) {
        capture::AudioSlicer slicer(rate);
        CountCrossings crossings;
        CountShown shown;
        decode::DecoderChain chain(shown);
        std::uint64_t now_ticks = 0;
        audio_bench::RecordFeed feed(chain.clock, now_ticks);
        capture::AudioSlicer::Sink& sink = with_decoder ? static_cast<capture::AudioSlicer::Sink&>(feed) : crossings;
        for (std::size_t k = 0; k < samples->size(); k += block)
            slicer.process(samples->data() + k, std::min(block, samples->size() - k), sink);
        out += with_decoder ? shown.n : crossings.n;
    }
    const double n = static_cast<double>(samples->size()) * static_cast<double>(state.iterations());
    state.counters["samples/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(n / rate, benchmark::Counter::kIsRate);
    state.counters[with_decoder ? "messages" : "crossings"] =
        benchmark::Counter(static_cast<double>(out), benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(slice<false>)->Name("BM_Slicer48k")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(slice<true>)->Name("BM_SlicerAndDecoder48k")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
