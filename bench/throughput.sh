#!/usr/bin/env bash
# Throughput of the real binary, each figure beside its yardstick measured in
# the same run (medians of 5 runs, hyperfine):
#   1 h of busy edge records, headless --speed 0, against the decoding chain
#     alone (decode_bench on the same site);
#   the same on the terminal (tmux, 80 x 25), against headless;
#   1 h of 48 kHz WAV, --audio --speed 0, against the slicer and decoder alone
#     (audio_slicer_bench) and beside multimon-ng's FSK9600 demodulator on 1 h
#     of 22050 Hz audio (the same kind of work, compared in samples a second).
#   bash bench/throughput.sh [path/to/build] [minutes, default 60]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
minutes=${2:-60}
bin=$build/bin
export LC_ALL=C
work=$(mktemp -d)
socket=edacs-bench-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
seconds=$((minutes * 60))

"$bin/edacs-synth" --busy 25 --minutes "$minutes" --seed 1 --ppm 40 --jitter 4 --edges "$work/site.edge"
"$bin/edacs-synth" --busy 25 --minutes "$minutes" --seed 1 --ppm 200 --audio "$work/site.wav" --rate 48000 \
  --snr 12 --dc 0.33 --drift 0.05
"$bin/edacs-synth" --busy 25 --minutes "$minutes" --seed 1 --ppm 200 --audio "$work/site22k.raw" --rate 22050 \
  --snr 12
cp "$build/samples/Edacs.dat" "$work/"
cd "$work"
follow="$bin/edacs-follow --headless --speed 0 --id 1A3 --scanner none --log $work/ids.txt"

# median NAME COMMAND: median wall seconds of 5 runs.
median() {
  hyperfine --style none --warmup 1 --runs 5 --export-json "$work/$1.json" "$2" >/dev/null 2>"$work/$1.err" ||
    { cat "$work/$1.err" >&2; exit 1; }
  jq '.results[0].median' "$work/$1.json"
}

chain=$("$bin/decode_bench" --minutes="$minutes" --benchmark_filter=BM_DecodeBusySite --benchmark_format=json |
  jq '.benchmarks[0].x_realtime')
headless=$(median replay "$follow --replay $work/site.edge")
events=$(median replay_events "$follow --replay $work/site.edge --events $work/events.jsonl")
printf '%d min of busy edge records: decoding chain alone %.0fx real time\n' "$minutes" "$chain"
printf '  edacs-follow --replay --headless --speed 0:          %6.3f s, %6.0fx real time, %.2f of the chain alone\n' \
  "$headless" "$(jq -n "$seconds/$headless")" "$(jq -n "$seconds/$headless/$chain")"
printf '  the same with --events FILE:                         %6.3f s, %6.0fx real time\n' \
  "$events" "$(jq -n "$seconds/$events")"

# On the terminal the run does not end with the file: it is timed from the
# program's start to its last event (the stream is written out whenever the
# decoder runs dry), then ended with Ctrl-X.
lines=$(($(wc -l <"$work/events.jsonl") - 1))   # all but the end event
terminal_runs=()
for run in 1 2 3 4 5; do
  rm -f "$work/term.jsonl" "$work/start"
  tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 \
    "date +%s.%N >$work/start; exec $bin/edacs-follow --replay $work/site.edge --speed 0 --id 1A3 --scanner none \
     --log $work/ids.txt --events $work/term.jsonl"
  tmux -L "$socket" set -g status off
  until [ -s "$work/term.jsonl" ] && [ "$(wc -l <"$work/term.jsonl")" -ge "$lines" ]; do sleep 0.002; done
  done_at=$(date +%s.%N)
  tmux -L "$socket" send-keys C-x
  while tmux -L "$socket" has-session 2>/dev/null; do sleep 0.05; done
  terminal_runs+=("$(jq -n "$done_at - $(cat "$work/start")")")
done
terminal=$(printf '%s\n' "${terminal_runs[@]}" | sort -g | sed -n 3p)
printf '  on the terminal (tmux 80 x 25), start to last event: %6.3f s, %6.0fx real time, %.2f x the headless time\n' \
  "$terminal" "$(jq -n "$seconds/$terminal")" "$(jq -n "$terminal/$events")"

slicer=$("$bin/audio_slicer_bench" --benchmark_format=json | jq -c '[.benchmarks[].x_realtime]')
audio=$(median audio "$follow --audio $work/site.wav")
multimon=$(median multimon "multimon-ng -q -n -c -a FSK9600 -t raw $work/site22k.raw")
printf '%d min of 48 kHz audio: slicer alone %.0fx, slicer and decoder %.0fx real time\n' "$minutes" \
  "$(jq -n "$slicer[0]")" "$(jq -n "$slicer[1]")"
printf '  edacs-follow --audio WAV --headless --speed 0:       %6.3f s, %6.0fx real time, %.2f of slicer and decoder,' \
  "$audio" "$(jq -n "$seconds/$audio")" "$(jq -n "$seconds/$audio/$slicer[1]")"
printf ' %.1f M samples/s\n' "$(jq -n "$seconds*48000/$audio/1e6")"
printf '  multimon-ng -a FSK9600, %d min of 22050 Hz raw:      %6.3f s, %6.0fx real time, %.1f M samples/s\n' \
  "$minutes" "$multimon" "$(jq -n "$seconds/$multimon")" "$(jq -n "$seconds*22050/$multimon/1e6")"
