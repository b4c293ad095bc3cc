// What a scanner frame costs the decoding path now that a thread of its own
// writes it: to a file that takes everything, and to a FIFO whose reader
// never reads (the port stalls, the queue fills and compacts).
#include "scanner/scanner_writer.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

constexpr std::array<std::uint8_t, 11> tune{0xFE, 0xFE, 0x80, 0xE0, 0x05, 0x00, 0x25, 0x06, 0x51, 0x08, 0xFD};

std::string scratch(const char* name) { return "/tmp/edacs-scanner-bench-" + std::to_string(getpid()) + name; }

void BM_SendToFile(benchmark::State& state)
{
    const std::string path = scratch(".bin");
    {
        scanner::ScannerWriter writer(path);
        for (auto _ : state) {
            writer.raise_dtr_rts();
            benchmark::DoNotOptimize(writer.send(tune));
        }
        writer.finish(std::chrono::seconds(10));
    }
    std::remove(path.c_str());
}

void BM_SendToStalledFifo(benchmark::State& state)
{
    const std::string path = scratch(".fifo");
    mkfifo(path.c_str(), 0600);
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);   // opens, never reads
    {
        scanner::ScannerWriter writer(path);
        for (auto _ : state) {
            writer.raise_dtr_rts();
            benchmark::DoNotOptimize(writer.send(tune));
        }
    }
    close(reader);
    std::remove(path.c_str());
}

} // namespace

BENCHMARK(BM_SendToFile);
BENCHMARK(BM_SendToStalledFifo);
BENCHMARK_MAIN();
