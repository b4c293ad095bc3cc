// The end of every benchmark program's main: Google Benchmark gets the
// arguments the program did not take for itself.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

inline int run_benchmarks(std::vector<char*>& args)
{
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
