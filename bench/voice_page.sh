#!/usr/bin/env bash
# What the page's call audio costs: a minute of IQ with one followed call
# decoded as fast as possible (after half a second's wait for data), alone, with the page and nobody listening,
# with a listener that reads it all, and with one that never reads. The
# band's demodulation for the page runs only while someone listens, and a
# listener that never reads only loses audio.
#   bash bench/voice_page.sh [build-dir] [iq-rate]
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
rate=${2:-240000}
work=$(mktemp -d)
trap 'kill ${listener:-} 2>/dev/null || true; rm -rf "$work"' EXIT
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
band=(--iq-rate "$rate" --center 851.1 --control 851.0125)
printf 'site 2B7\nduration 60\ncall id=1A3 lcn=3 start=2 end=58\n' > "$work/site.scenario"
python3 -c 'print("".join("%03d.%04d\n" % divmod(8510125 + k * 250, 10000) for k in range(25)), end="")' > "$work/Edacs.dat"
"$build/bin/edacs-synth" --scenario "$work/site.scenario" --freqs "$work/Edacs.dat" --iq "$work/site.cu8" "${band[@]}"

run() {   # label, listener command or "", options...
  local label=$1 listen=$2 start end
  shift 2
  start=$(date +%s%N)
  if [ -n "$listen" ]; then ( sleep 0.2; eval "exec $listen" ) & listener=$!; fi
  (sleep 0.5; cat "$work/site.cu8") | "$build/bin/edacs-follow" --iq - "${band[@]}" --speed 0 --freqs "$work/Edacs.dat" \
    --headless --id 1A3 --scanner none --log "$work/log.txt" --events "$work/events.jsonl" "$@" 2>/dev/null
  end=$(date +%s%N)
  [ -n "$listen" ] && { kill "$listener" 2>/dev/null || true; wait "$listener" 2>/dev/null || true; }
  # Decoding: from the first event to the end event, by their wall times; the rest is the way in and out.
  local decode
  decode=$(python3 -c 'import json, sys, datetime as d
lines = [json.loads(l) for l in open(sys.argv[1])]
t = lambda e: d.datetime.fromisoformat(e["wall"].replace("Z", "+00:00")).timestamp()
print(round((t(lines[-1]) - t(lines[0])) * 1000))' "$work/events.jsonl")
  printf '%-38s decoded in %4d ms, ended after %5d ms\n' "$label" "$decode" $(( (end - start) / 1000000 ))
}

echo "60 s of IQ at $rate samples/s, a 56 s followed call:"
run "alone" ""
p=$(port); run "--http, nobody listening" "" --http "127.0.0.1:$p"
p=$(port); run "--http, a listener reading it all" "curl -sN http://127.0.0.1:$p/api/voice -o $work/heard.wav" --http "127.0.0.1:$p"
echo "  the listener heard $(( ($(stat -c %s "$work/heard.wav") - 44) / 32000 )) s of the call"
p=$(port); run "--http, a listener that never reads" "curl -sN --limit-rate 1 http://127.0.0.1:$p/api/voice -o /dev/null" --http "127.0.0.1:$p"
p=$(port); run "--voice - to /dev/null" "" --voice - >/dev/null
