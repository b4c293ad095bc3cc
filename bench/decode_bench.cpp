// The whole decoding chain on a generated busy control channel.
//
//   decode_bench [--minutes=N] [benchmark flags]
//
// BM_DecodeBusySite: N minutes (default 60) of a 25-channel site as edge
// records, made in chunks outside the timed region and fed to
// proc_edge; reports records per second, the ratio to real time and the
// peak resident size, which must not grow with N (bench/decode_memory.sh).
// BM_Recall: share of the messages sent that come out, against the rate
// of random bit errors on the line.
#include "bench/recall.hpp"
#include "decode/decoder_chain.hpp"
#include "tools/synth/call_source.hpp"
#include "tools/synth/generator.hpp"
#include "tools/synth/record_encoder.hpp"

#include "bench/run_benchmarks.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct CountingSink : decode::MessageSink {
    std::uint64_t messages = 0;
    void show(decode::ccdat) override { ++messages; }
    void polarity(bool) override {}
};

double peak_rss_mib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void decode_busy_site(benchmark::State& state, double minutes)
{
    constexpr std::size_t chunk = 1 << 16;
    std::array<std::uint16_t, chunk> records{};
    std::uint64_t total_records = 0, total_messages = 0;
    double stream_s = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        synth::BusySite site(25, minutes, 1);
        synth::LineOptions line;
        line.jitter_ticks = 4;
        line.rate_ppm = 40;
        synth::Generator gen(site.site(), site, line);
        synth::RecordEncoder enc;
        CountingSink sink;
        decode::DecoderChain chain(sink);
        bool more = true;
        while (more) {
            std::size_t n = 0;
            synth::Edge e;
            while (n < chunk && (more = gen.next(e)))
                records[n++] = enc.record(e);
            state.ResumeTiming();
            for (std::size_t k = 0; k < n; ++k)
                chain.clock.proc_edge(records[k]);
            state.PauseTiming();
            total_records += n;
        }
        total_messages += sink.messages;
        stream_s += gen.end_ticks() / synth::Generator::ticks_per_second;
        benchmark::DoNotOptimize(chain.decoder.info);
        state.ResumeTiming();
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(total_records), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(stream_s, benchmark::Counter::kIsRate);
    state.counters["messages"] = benchmark::Counter(static_cast<double>(total_messages), benchmark::Counter::kAvgIterations);
    state.counters["peak_MiB"] = peak_rss_mib();
}

void recall(benchmark::State& state, double bit_error_rate)
{
    std::uint64_t sent_total = 0, matched = 0, wrong = 0;
    for (auto _ : state) {
        synth::BusySite site(25, 5.0, 2);
        synth::LineOptions line;
        line.bit_error_rate = bit_error_rate;
        line.jitter_ticks = 4;
        Recall rec;
        synth::Generator gen(site.site(), site, line, &rec);
        synth::RecordEncoder enc;
        decode::DecoderChain chain(rec);
        for (synth::Edge e; gen.next(e);)
            chain.clock.proc_edge(enc.record(e));
        sent_total += rec.sent_count - 3;  // the last three wait for syncs that never come
        matched += rec.matched;
        wrong += rec.wrong;
    }
    state.counters["ber"] = bit_error_rate;
    state.counters["sent"] = static_cast<double>(sent_total);
    state.counters["recall_pct"] = 100.0 * static_cast<double>(matched) / static_cast<double>(sent_total);
    state.counters["false"] = static_cast<double>(wrong);
}

} // namespace

int main(int argc, char** argv)
{
    double minutes = 60.0;
    std::vector<char*> args;
    for (int k = 0; k < argc; ++k) {
        if (std::strncmp(argv[k], "--minutes=", 10) == 0)
            minutes = std::atof(argv[k] + 10);
        else
            args.push_back(argv[k]);
    }
    if (!(minutes > 0.0)) {
        std::fprintf(stderr, "decode_bench: --minutes needs a length above 0, e.g. --minutes=60.\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_DecodeBusySite", decode_busy_site, minutes)
        ->Iterations(1)->Unit(benchmark::kMillisecond);
    for (double ber : {0.0, 1e-4, 1e-3, 3e-3, 1e-2})
        benchmark::RegisterBenchmark(("BM_Recall/ber:" + std::to_string(ber)).c_str(), recall, ber)
            ->Iterations(1)->Unit(benchmark::kMillisecond);
    return run_benchmarks(args);
}
