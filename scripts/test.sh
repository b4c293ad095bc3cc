#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal
# build, and one under AddressSanitizer and UndefinedBehaviorSanitizer; then
# bounded fuzz runs. Tests and benchmarks are asked for explicitly, so a build
# directory the demo configured still builds them, and a missing library
# fails here instead of leaving them out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/build.sh build -DEDACS_TESTS=ON -DEDACS_BENCH=ON
(cd build && ctest --output-on-failure --no-tests=error -j "$jobs")

bash scripts/build.sh build-san -DEDACS_SANITIZE=ON -DEDACS_TESTS=ON -DEDACS_BENCH=OFF
(cd build-san && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/../tests/lsan.supp:print_suppressions=0 \
  ctest --output-on-failure --no-tests=error -j "$jobs")

# Bounded fuzz runs: clang with libFuzzer, each target for a few seconds on its seeds.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEDACS_FUZZ=ON -DEDACS_TESTS=ON \
  -DEDACS_BENCH=OFF -DEDACS_FUZZ_SECONDS=15 >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz
(cd build-fuzz && ctest -L fuzz --output-on-failure --no-tests=error -j "$jobs")
