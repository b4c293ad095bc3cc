// What the page and MQTT cost the decoding thread: one message event
// written to the events file alone, and also handed to the page's model.
#include "monitor/event_model.hpp"
#include "tracking/event_stream.hpp"

#include <benchmark/benchmark.h>

namespace {

void run(benchmark::State& state, bool file, bool model_on)
{
    tracking::StreamClock clock;
    tracking::EventStream events(clock);
    if (file) events.open("/dev/null");
    monitor::Hub hub;
    std::unique_ptr<monitor::EventModel> model;
    if (model_on) {
        model = std::make_unique<monitor::EventModel>(hub, "", 0.0);
        events.add_output(*model);
    }
    decode::ccdat m{238, 5, 2, 0x1A3, 0};
    std::int64_t n = 0;
    for (auto _ : state) {
        clock.ticks += 12000;
        events.msg(m);
        // The model drains in its own thread; pace like a fast replay so its queue stays bounded.
        if (model && (++n & 4095) == 0) model->flush();
    }
    if (model) model->flush();
    state.SetItemsProcessed(state.iterations());
}

void BM_EventToFile(benchmark::State& s) { run(s, true, false); }
void BM_EventToFileAndModel(benchmark::State& s) { run(s, true, true); }
void BM_EventToModelOnly(benchmark::State& s) { run(s, false, true); }

} // namespace

BENCHMARK(BM_EventToFile);
BENCHMARK(BM_EventToFileAndModel);
BENCHMARK(BM_EventToModelOnly);
BENCHMARK_MAIN();
