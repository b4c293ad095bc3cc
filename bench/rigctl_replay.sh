#!/usr/bin/env bash
# Decoding is never held up by the network radio: the bundled sample (three
# minutes of a busy site) replayed headless as fast as possible, without
# --rigctl, against an address nobody answers, a port that refuses, and
# hamlib's rigctld with its dummy rig. The times should be alike.
#   bash bench/rigctl_replay.sh [build-dir]
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
follow=$build/bin/edacs-follow
sample=$build/samples
work=$(mktemp -d)
trap 'kill "${rig:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

run() {
  local start end
  start=$(date +%s%N)
  "$follow" --replay "$sample/busy-site.edge" --freqs "$sample/Edacs.dat" --headless --id 1A3 \
    --scanner none --log "$work/log.txt" --events "$work/events.jsonl" "$@"
  end=$(date +%s%N)
  printf '%-34s %5d ms  %s tunes, %s warnings\n' "${label}" $(( (end - start) / 1000000 )) \
    "$(grep -c '"ev":"tune"' "$work/events.jsonl")" "$(grep -c '"ev":"warning"' "$work/events.jsonl" || true)"
}

label="no rigctl" run
label="rigctl 192.0.2.1 (no answer)" run --rigctl 192.0.2.1:4532
label="rigctl 127.0.0.1:9 (refused)" run --rigctl 127.0.0.1:9
if command -v rigctld >/dev/null; then
  rigctld -m 1 -T 127.0.0.1 -t 45391 >/dev/null 2>&1 &
  rig=$!
  sleep 0.5
  label="rigctld dummy rig" run --rigctl 127.0.0.1:45391
fi
