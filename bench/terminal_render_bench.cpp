// What Terminal::render costs the main loop, which calls it on every pass:
// an unchanged screen, a screen changing on every pass (the rate limit
// drops most draws), and a forced draw of one changed cell. The terminal
// is a pseudo-terminal drained by a thread, so no real tty is needed.
#include "console/screen.hpp"
#include "console/terminal.hpp"
#include "tests/support/pty_pair.hpp"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

struct PtyTerminal {
    test_support::PtyPair pty;
    std::atomic<bool> stop{false};
    std::thread drain;
    std::unique_ptr<console::Terminal> terminal;

    PtyTerminal()
    {
        if (!pty.ok()) return;
        drain = std::thread([this] {
            char buf[65536];
            pollfd p{pty.master, POLLIN, 0};
            while (!stop) {
                if (poll(&p, 1, 10) > 0 && read(pty.master, buf, sizeof buf) <= 0) break;
            }
        });
        setenv("TERM", "xterm", 0);
        terminal = console::Terminal::open(pty.path).terminal;
    }
    ~PtyTerminal()
    {
        terminal.reset();
        stop = true;
        if (drain.joinable()) drain.join();
    }
};

void BM_RenderUnchanged(benchmark::State& state)
{
    PtyTerminal pty;
    if (!pty.terminal) return state.SkipWithError("no pseudo-terminal");
    console::Screen screen;
    screen.cprintf("status screen");
    pty.terminal->render_now(screen);
    for (auto _ : state) pty.terminal->render(screen);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderUnchanged);

// One spinner cell changes on every pass; `now` draws each pass without the rate limit.
void render_changing(benchmark::State& state, bool now)
{
    PtyTerminal pty;
    if (!pty.terminal) return state.SkipWithError("no pseudo-terminal");
    console::Screen screen;
    int n = 0;
    for (auto _ : state) {
        screen.gotoxy(73, 1);
        screen.putch("-/|\\"[++n & 3]);
        if (now) pty.terminal->render_now(screen);
        else pty.terminal->render(screen);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RenderChangingEveryPass(benchmark::State& state) { render_changing(state, false); }
BENCHMARK(BM_RenderChangingEveryPass);

void BM_RenderNowOneCell(benchmark::State& state) { render_changing(state, true); }
BENCHMARK(BM_RenderNowOneCell);

} // namespace

BENCHMARK_MAIN();
