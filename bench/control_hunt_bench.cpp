// The time from losing the control channel to the first message decoded on
// the one the site moved it to: 20 moves of the generator's busy site, each
// to another table frequency and at another moment, through the control
// receiver and a decoder as the program wires them. Stream time, so the
// figure is the hunt's own (the silence waited out, the dwell, the first
// frame), and live: when a dongle's first message on the new one would be
// decoded, the dwell collected and searched first; beside it the wall time
// the searches took.
//
//   control_hunt_bench [rate Hz, default 240000] [--control all: every table frequency in the band]
#include "bench/audio_chain.hpp"
#include "iq/control_receiver.hpp"
#include "scanner/frequency_table.hpp"
#include "tools/synth/call_source.hpp"
#include "tools/synth/generator.hpp"
#include "tools/synth/iq_renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Result {
    double latency_s = -1;   // loss to the first message on the new channel, in stream time; negative: never found
    double live_s = 0;       // loss to that message's decoding on a live dongle: the dwell collected and searched first
    double search_wall_s = 0;
};

Result one_move(long rate, int seed, double move_at, double to_mhz, const std::vector<double>& list_hz,
                const std::map<int, double>& table)
{
    synth::IqOptions o;
    o.rate_hz = rate;
    o.center_mhz = 851.1;
    o.control_mhz = 851.0125;
    o.cnr_db = 15;
    o.lcn_mhz = table;
    o.seed = static_cast<std::uint64_t>(seed);
    o.move_at_s = move_at;
    o.move_to_mhz = to_mhz;
    const double minutes = (move_at + 6.0) / 60.0;
    const synth::ControlMove move = synth::control_move(o);
    synth::BusySite calls(8, minutes, o.seed, synth::control_lcn(o), move), voices(8, minutes, o.seed, synth::control_lcn(o), move);
    synth::LineOptions line;
    line.seed = o.seed;
    synth::Generator gen(calls.site(), calls, line);
    synth::IqRenderer renderer(gen, voices, o);

    iq::ControlSettings s;
    s.rate_hz = static_cast<double>(rate);
    s.center_hz = o.center_mhz * 1e6;
    s.candidates_hz = list_hz;
    s.table_hz = list_hz;
    iq::ControlReceiver receiver(s);
    std::uint64_t now = 0;
    audio_bench::DecodedMessages decoded(now);
    decode::DecoderChain chain(decoded);
    audio_bench::RecordFeed feed(chain.clock, now);

    Result r;
    std::vector<std::complex<float>> block(16384);
    std::uint64_t moves = 0;
    while (const std::size_t n = renderer.render(block.data(), block.size())) {
        const auto t0 = std::chrono::steady_clock::now();
        receiver.process(block.data(), n, feed);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (receiver.hunt() && receiver.hunt()->moves() != moves) {
            moves = receiver.hunt()->moves();
            r.search_wall_s += took;
        }
    }
    receiver.finish(feed);
    if (!moves) return r;
    const double from = static_cast<double>(receiver.hunt()->moved_ticks()) / iq::ControlHunt::ticks_per_second;
    for (const auto& m : decoded.got)
        if (m.t_s >= from) {
            r.latency_s = m.t_s - move_at;
            r.live_s = std::max(r.latency_s, from + s.dwell_s - move_at + r.search_wall_s);
            break;
        }
    return r;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(at));
    const auto hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

std::string bar(double value, double full)
{
    const int cells = std::clamp(static_cast<int>(std::lround(value / full * 40.0)), 0, 40);
    std::string out;
    for (int k = 0; k < cells; ++k) out += "\u2588";
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const long rate = argc > 1 && std::strcmp(argv[1], "--control") != 0 ? std::atol(argv[1]) : 240000;
    bool all = false;
    for (int k = 1; k < argc; ++k) all = all || std::strcmp(argv[k], "all") == 0;
    scanner::FrequencyTable freqs;
    freqs.loadfreqs(std::string(EDACS_SOURCE_DIR) + "/samples/Edacs.dat");
    std::map<int, double> table;
    std::vector<double> inside;
    for (int lcn = 1; lcn <= scanner::FrequencyTable::entries; ++lcn)
        if (const char* f = freqs.frequency(lcn)) {
            table[lcn] = std::atof(f);
            if (std::abs(std::atof(f) - 851.1) * 1e6 + 12500 < static_cast<double>(rate) / 2) inside.push_back(std::atof(f) * 1e6);
        }
    // The first eight LCNs are the busy site's; the move goes to one of them.
    std::printf("Control channel lost to the first message on the new one, 20 moves, busy 8-channel site,\n"
                "%ld Hz, CNR 15 dB, hunt after 3 s, dwell 0.5 s, list: %s (%zu frequencies)\n\n", rate,
                all ? "all" : "the old and the new", all ? inside.size() : std::size_t{2});
    std::vector<double> latencies, lives, searches;
    for (int k = 0; k < 20; ++k) {
        const int to_lcn = 2 + k % 7;
        const double move_at = 4.0 + 0.37 * k;
        std::vector<double> list = all ? inside : std::vector<double>{851.0125e6, table[to_lcn] * 1e6};
        const Result r = one_move(rate, 10 + k, move_at, table[to_lcn], list, table);
        std::printf("move %2d to LCN %d at %5.2f s: ", k + 1, to_lcn, move_at);
        if (r.latency_s < 0) {
            std::printf("not found\n");
            continue;
        }
        latencies.push_back(r.latency_s);
        lives.push_back(r.live_s);
        searches.push_back(r.search_wall_s);
        std::printf("%5.2f s, live %5.2f s %s  (search %.0f ms)\n", r.latency_s, r.live_s, bar(r.live_s, 5.0).c_str(),
                    r.search_wall_s * 1000);
    }
    if (latencies.empty()) return 1;
    std::printf("\nfound %zu of 20; stream time p50 %.2f s, p99 %.2f s; live p50 %.2f s, p99 %.2f s; "
                "search wall time p50 %.0f ms, p99 %.0f ms\n",
                latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(lives, 0.5),
                percentile(lives, 0.99), percentile(searches, 0.5) * 1000, percentile(searches, 0.99) * 1000);
    return latencies.size() == 20 ? 0 : 1;
}
