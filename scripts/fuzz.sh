#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each in
# turn for the seconds given (default 600), from the seeds in
# tests/fuzz/corpus/<target>/. New inputs go to build-fuzz first; the few
# small ones that add coverage are merged into the seeds, so the seeds in
# the repository stay a handful of small files. A failing input is left as
# build-fuzz/tests/fuzz/<target>-crash-* (or -timeout-, -oom-), and the
# script then ends with status 1.
#   scripts/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
dir=build-fuzz
jobs=$(nproc 2>/dev/null || echo 2)
max_size=4096   # bytes: larger inputs stay out of the seeds
max_new=8       # new seeds per target and run

if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(cd tests/fuzz && ls ./*_fuzz.cpp | sed -e 's|^\./||' -e 's/_fuzz\.cpp$//')
fi

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DEDACS_FUZZ=ON -DEDACS_TESTS=ON -DEDACS_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target $(for t in $targets; do printf '%s_fuzz ' "$t"; done)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in $targets; do
  bin=$dir/bin/${t}_fuzz
  seeds=tests/fuzz/corpus/$t
  work=$dir/tests/fuzz/corpus/$t
  mkdir -p "$work" "$seeds"
  echo "== $t: $seconds s"
  if ! "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
       -artifact_prefix="$dir/tests/fuzz/$t-" "$work" "$seeds"; then
    echo "$t found a failing input; see $dir/tests/fuzz/$t-*" >&2
    status=1
    continue
  fi
  # Merge into a copy of the seeds, from the small new inputs only, and
  # keep what the merge adds if it is only a few files.
  small=$(mktemp -d) merged=$(mktemp -d)
  find "$work" -type f -size -$((max_size + 1))c -exec cp {} "$small" \;
  cp "$seeds"/* "$merged" 2>/dev/null || true
  before=$(ls "$merged" | wc -l)
  "$bin" -merge=1 -rss_limit_mb=2048 -timeout=20 "$merged" "$small" >/dev/null 2>&1 || true
  added=$(( $(ls "$merged" | wc -l) - before ))
  if [ "$added" -eq 0 ]; then
    echo "$t: no new seeds"
  elif [ "$added" -le "$max_new" ]; then
    for f in "$merged"/*; do [ -e "$seeds/$(basename "$f")" ] || cp "$f" "$seeds/"; done
    echo "$t: $added new seeds in $seeds"
  else
    echo "$t: $added inputs add coverage, too many to keep as seeds; they stay in $work"
  fi
  rm -rf "$small" "$merged"
done
exit $status
