#!/usr/bin/env bash
# The IQ path as users run it: whole processes of edacs-follow on one core
# (taskset), the control channel's search included, on the generator's busy
# 25-channel site with a voice carrier on every call's channel (cu8, 12 dB
# CNR, the dongle 30 ppm off). Each row is the median of three runs, timed by
# /usr/bin/time: x real time (signal seconds per wall second) and processor
# seconds per signal second (user + system).
#   control alone   --id of no one, nothing demodulated but the control channel
#   followed call   --id of the busiest talker, its voice on standard output
#   every call      --record-calls DIR --record-calls-all
#   pipe            the same file through cat into --iq -
# Time to first message: the file played into --iq - at real pace, from the
# first samples written to the first message's event (wall clock, ms), with
# the control channel named and with --control auto.
#   bash bench/iq_speed.sh [build-dir] [seconds, default 60] [cache-dir]
# The signals are made once into the cache folder (default ~/.cache/edacs-iq-speed),
# named by the generator's sources, so that a changed generator makes them anew:
# 60 s at 2.4 MS/s takes the generator about two minutes.
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
seconds=${2:-60}
cache=${3:-${XDG_CACHE_HOME:-$HOME/.cache}/edacs-iq-speed}
bin=$build/bin
core=${IQ_SPEED_CORE:-2}
export LC_ALL=C
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/samples/Edacs.dat" "$work/"
# The generator's sources as git has them; outside a clone the cache is trusted as it stands.
generator=$(git -C "$(dirname "$0")/.." rev-parse --short=12 HEAD:tools 2>/dev/null || echo any)
cd "$work"

# rate -> centre: the band holds the control channel and as many of the table's channels as fit.
declare -A centre=([240000]=851.1 [1200000]=851.3125 [2400000]=851.3125 [3200000]=851.3125)
signal() {   # rate: the cached file's path
  local f=$cache/busy-$1-${seconds}s-$generator.cu8
  if [ ! -s "$f" ]; then
    "$bin/edacs-synth" --busy 25 --minutes "$(jq -n "$seconds/60")" --seed 1 --freqs "$work/Edacs.dat" \
      --iq "$f.part" --iq-rate "$1" --center "${centre[$1]}" --control 851.0125 --cnr 12 --freq-ppm 30
    mv "$f.part" "$f"
  fi
  echo "$f"
}
follow() {   # rate, then options
  local rate=$1
  shift
  echo "$bin/edacs-follow --iq-rate $rate --center ${centre[$rate]} --control 851.0125 --headless --speed 0" \
    "--scanner none --freqs $work/Edacs.dat --log $work/ids.txt $*"
}
# timed LABEL COMMAND: median x real time and CPU-s per signal-s of three runs on one core.
timed() {
  local label=$1 cmd=$2 runs=()
  for _ in 1 2 3; do
    rm -rf "$work/calls"
    /usr/bin/time -f '%e %U %S' -o "$work/time" taskset -c "$core" sh -c "$cmd" >/dev/null 2>"$work/stderr" ||
      { cat "$work/stderr" >&2; exit 1; }
    runs+=("$(cat "$work/time")")
  done
  printf '%s\n' "${runs[@]}" | sort -g | sed -n 2p | {
    read -r wall user sys
    local shown=${cmd//$work\//}
    shown=${shown//$cache\//}
    printf '%-44s %7.1f x real time  %6.4f CPU-s per signal-s  %s\n' "$label" \
      "$(jq -n "$seconds/$wall")" "$(jq -n "($user+$sys)/$seconds")" "${shown//$bin\//}"
  }
}

echo "$seconds s of the busy 25-channel site, cu8, one core (taskset -c $core), medians of 3:"
for rate in 240000 1200000 2400000 3200000; do
  f=$(signal "$rate")
  timed "$rate S/s, control alone, file" "$(follow "$rate" --iq "$f" --id 7FF)"
done
f=$(signal 2400000)
timed "2400000 S/s, control alone, pipe" "cat $f | $(follow 2400000 --iq - --id 7FF)"
# The busiest talker: the most call seconds in the control-alone run's call log.
$(follow 2400000 --iq "$f" --id 7FF --calls "$work/calls.csv") 2>/dev/null
talker=$(awk -F, 'NR > 1 { s[$7] += $3 } END { for (i in s) print s[i], i }' "$work/calls.csv" | sort -gr | awk 'NR == 1 { print $2 }')
timed "2400000 S/s, followed call ($talker), voice" "$(follow 2400000 --iq "$f" --id "$talker" --voice -)"
timed "2400000 S/s, followed call, voice, pipe" "cat $f | $(follow 2400000 --iq - --id "$talker" --voice -)"
timed "2400000 S/s, every call recorded" "$(follow 2400000 --iq "$f" --id 7FF --record-calls "$work/calls" --record-calls-all)"
for rate in 240000 3200000; do
  f=$(signal "$rate")
  timed "$rate S/s, every call recorded" "$(follow "$rate" --iq "$f" --id 7FF --record-calls "$work/calls" --record-calls-all)"
done

# first_message RATE CONTROL: ms from the first samples written at real pace to the first message.
first_message() {
  local rate=$1 control=$2 f
  f=$(signal "$rate")
  python3 - "$f" "$rate" "$work/start" <<'EOF' | $bin/edacs-follow --iq - --iq-rate "$rate" --center "${centre[$rate]}" \
      --control "$control" --headless --id 7FF --scanner none --freqs "$work/Edacs.dat" --log "$work/ids.txt" \
      --events "$work/first.jsonl" 2>/dev/null &
import sys, time
path, rate, stamp = sys.argv[1], int(sys.argv[2]), sys.argv[3]
piece = rate // 100 * 2                          # 10 ms of cu8
with open(path, "rb") as f:
    data = f.read(rate * 2 * 3)                  # three seconds are enough
start = time.time()
open(stamp, "w").write(repr(start))
for k in range(0, len(data), piece):
    ahead = start + k / (2 * rate) - time.time()
    if ahead > 0:
        time.sleep(ahead)
    sys.stdout.buffer.write(data[k:k + piece])
    sys.stdout.buffer.flush()
EOF
  wait
  python3 - "$work/first.jsonl" "$work/start" <<'EOF'
import json, sys, datetime as d
start = float(open(sys.argv[2]).read())
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e["ev"] == "msg":
        print(round((d.datetime.fromisoformat(e["wall"].replace("Z", "+00:00")).timestamp() - start) * 1000))
        break
else:
    print("none")
EOF
}
for rate in 240000 2400000; do
  for control in 851.0125 auto; do
    runs=()
    for _ in 1 2 3; do runs+=("$(first_message "$rate" "$control")"); done
    printf '%-44s %s ms (median of 3), --control %s\n' "$rate S/s, first message from a live pipe" \
      "$(printf '%s\n' "${runs[@]}" | sort -g | sed -n 2p)" "$control"
  done
done
