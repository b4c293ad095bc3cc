#!/usr/bin/env bash
# Every speed and memory figure of the README's table, in one go (about 6
# minutes): throughput, CPU and latency at real-time pace, peak memory.
#   bash bench/figures.sh [path/to/build]
set -euo pipefail
here=$(dirname "$0")
build=${1:-$here/../build}
bash "$here/throughput.sh" "$build"
/usr/bin/python3 "$here/realtime.py" "$build"
bash "$here/soak.sh" "$build"
