#!/usr/bin/env bash
# 1 minute, 1 hour and 24 hours of a busy 25-channel site replayed through the real
# edacs-follow (headless, --replay -, fed by edacs-synth through a pipe) as
# fast as it goes. Prints edacs-follow's peak resident size, which must be
# the same for every length, the wall time and ratio to real time, the CPU
# time of both programs, the generator alone, and the counts of the end event.
#   bash bench/soak.sh [path/to/build]
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
json=$("$build/bin/soak_bench" --benchmark_format=json)

# field NAME KEY: the number KEY of the benchmark whose name starts with NAME.
field() {
  printf '%s\n' "$json" | awk -v name="\"$1/" -v key="\"$2\":" '
    index($0, "\"name\": " name) { inside = 1 }
    inside && index($0, key) { sub(/.*: */, ""); sub(/,$/, ""); print; exit }'
}

export LC_ALL=C
for minutes in 1 60 1440; do
  s="BM_Soak/minutes:$minutes"
  g="BM_SynthAlone/minutes:$minutes"
  printf '%5d min of signal: %.1f s wall, %.0fx real time; edacs-follow peak %.2f MiB, CPU %.1f s; edacs-synth peak %.2f MiB, CPU %.1f s\n' \
    "$minutes" "$(field "$s" real_time)" "$(field "$s" x_realtime)" "$(field "$s" follow_peak_MiB)" \
    "$(field "$s" follow_cpu_s)" "$(field "$s" synth_peak_MiB)" "$(field "$s" synth_cpu_s)"
  printf '      end: records %.0f bits %.0f syncs %.0f messages %.0f bad %.0f lost %.0f; %.0f events, %.0f tunes, %.0f warnings\n' \
    "$(field "$s" records)" "$(field "$s" bits)" "$(field "$s" syncs)" "$(field "$s" messages)" \
    "$(field "$s" bad)" "$(field "$s" lost)" "$(field "$s" events)" "$(field "$s" tunes)" "$(field "$s" warnings)"
  printf '      generator alone: %.1f s wall, %.0fx real time\n' "$(field "$g" real_time)" "$(field "$g" x_realtime)"
done
