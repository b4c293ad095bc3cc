// Cost of one edge through the PC stand-ins: timer and UART models, the
// interrupt gate, comint under the port-space lock, the ring write; and the
// reader's take, so the ring never overruns.
#include "capture/edge_capture.hpp"
#include "capture/slicer_interrupt.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_EdgeThroughComint(benchmark::State& state)
{
    platform::PortSpace ports;
    platform::VectorTable vectors;
    capture::RingBuffer ring;
    capture::EdgeCapture cap(ports, ring);
    capture::SlicerInterrupt interrupt(ports, vectors, cap, capture::slicer_port(1));
    std::uint64_t t = 0;
    std::uint8_t lines = 0;
    for (auto _ : state) {
        t += 124;
        lines ^= 0x10;
        ports.modem_edge(t, lines, vectors);
        benchmark::DoNotOptimize(ring.take());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EdgeThroughComint);

} // namespace
BENCHMARK_MAIN();
