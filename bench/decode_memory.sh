#!/usr/bin/env bash
# Peak memory of the whole decoding chain for 1 minute and for 1 hour of a
# busy control channel: the two figures should be the same.
#   bash bench/decode_memory.sh [path/to/decode_bench]
set -euo pipefail
bench=${1:-$(dirname "$0")/../build/bin/decode_bench}
for minutes in 1 60; do
  peak=$("$bench" --minutes=$minutes --benchmark_filter=BM_DecodeBusySite --benchmark_format=json \
    | sed -n 's/.*"peak_MiB": *\([0-9.e+]*\).*/\1/p')
  LC_ALL=C printf '%3d min: peak resident %.2f MiB\n' "$minutes" "$peak"
done
