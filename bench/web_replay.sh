#!/usr/bin/env bash
# The page and MQTT never hold up decoding: the bundled sample (three
# minutes of a busy site) replayed headless as fast as possible, alone, with
# the page open to a client streaming its updates, and publishing to a broker
# that is there and to one that is not. The times should be alike. Then how
# long the page's JSON takes to answer while a replay runs.
#   bash bench/web_replay.sh [build-dir]
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
follow=$build/bin/edacs-follow
sample=$build/samples
work=$(mktemp -d)
trap 'kill ${broker:-} ${stream:-} ${held:-} 2>/dev/null || true; rm -rf "$work"' EXIT
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

run() {
  local start end
  start=$(date +%s%N)
  "$follow" --replay "$sample/busy-site.edge" --freqs "$sample/Edacs.dat" --headless --id 1A3 \
    --scanner none --log "$work/log.txt" --events "$work/events.jsonl" "$@" 2>/dev/null
  end=$(date +%s%N)
  # Decoding: from the first event to the end event, by their wall times; the rest is the way out.
  local decode
  decode=$(python3 -c 'import json, sys, datetime as d
lines = [json.loads(l) for l in open(sys.argv[1])]
t = lambda e: d.datetime.fromisoformat(e["wall"].replace("Z", "+00:00")).timestamp()
print(round((t(lines[-1]) - t(lines[0])) * 1000))' "$work/events.jsonl")
  printf '%-40s decoded in %4d ms, ended after %5d ms, %s calls\n' "$label" "$decode" $(( (end - start) / 1000000 )) \
    "$(grep -c '"ev":"active"' "$work/events.jsonl")"
}

label="alone" run
http=$(port)
( sleep 0.05; curl -sN "http://127.0.0.1:$http/api/events" >/dev/null 2>&1 ) & stream=$!
label="--http, one page streaming" run --http "127.0.0.1:$http"
mqtt=$(port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$mqtt" > "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 & broker=$!
sleep 0.3
label="--mqtt to a broker" run --mqtt "mqtt://127.0.0.1:$mqtt"
label="--mqtt to nobody (port $(port))" run --mqtt "mqtt://127.0.0.1:$(port)"

# The JSON while a site plays in real time.
http=$(port)
"$follow" --replay "$sample/busy-site.edge" --freqs "$sample/Edacs.dat" --headless --id 1A3 --speed 1 \
  --scanner none --log "$work/log2.txt" --http "127.0.0.1:$http" 2>/dev/null & held=$!
sleep 20
for path in /api/state /api/calls /api/talkgroups; do
  printf '%-16s ' "$path"
  curl -s -o /dev/null -w '%{size_download} bytes  ' "http://127.0.0.1:$http$path"
  for _ in 1 2 3 4 5 6 7 8 9 10; do curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$http$path"; done |
    sort -n | awk '{ t[NR] = $1 } END { printf "median %.2f ms, worst %.2f ms of 10\n", t[5] * 1000, t[10] * 1000 }'
done
