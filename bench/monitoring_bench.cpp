// What call tracking, the call log and a follow list cost per good message,
// against the one-ID chain: a busy site of 25 channels whose calls change
// every few hundred messages.
#include "console/screen.hpp"
#include "scanner/byte_channel.hpp"
#include "tracking/follow_list.hpp"
#include "tracking/tracking.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

struct Site {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "edacs-monitoring-bench";
    console::Screen screen;
    tracking::StreamClock clock;
    tracking::EventStream events{clock};
    scanner::MemoryChannel port;
    tracking::TrackingSettings settings;

    explicit Site(int mode)
    {
        std::filesystem::create_directories(dir);
        std::ofstream freqs(dir / "Edacs.dat");
        for (int n = 1; n <= 30; ++n) freqs << "851." << 1000 + n * 25 << "\n";
        settings.freqs_path = (dir / "Edacs.dat").string();
        settings.log_path = (dir / "Edacs.txt").string();
        settings.iId = 0x1A3;
        settings.stream_clock = &clock;
        if (mode >= 1) {
            settings.call_keeper.enabled = true;
            settings.call_keeper.calls_path = (dir / "calls.csv").string();
        }
        if (mode >= 2) settings.follow = tracking::FollowRules{*tracking::parse_follow_list("100-1FF,any", {}).list, {}, 2000};
    }
    ~Site() { std::filesystem::remove_all(dir); }
};

void messages(benchmark::State& state)
{
    Site site(static_cast<int>(state.range(0)));
    tracking::Tracking chain(site.screen, site.events, site.port, site.settings);
    chain.show_setup();
    std::uint64_t k = 0;
    for (auto _ : state) {
        decode::ccdat m;
        m.cmd = 0xEE;
        m.lcn = static_cast<std::int16_t>(1 + k % 25);
        m.id = static_cast<std::int16_t>((k / 400 + m.lcn * 37) % 0x800);   // a new talker every 400 messages
        chain.tracker().show(m);
        site.clock.ticks += 17898;   // 15 ms, two messages a frame
        ++k;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetLabel(state.range(0) == 0 ? "one ID" : state.range(0) == 1 ? "call log" : "call log + follow list");
}

} // namespace

BENCHMARK(messages)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_MAIN();
