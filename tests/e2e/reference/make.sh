#!/usr/bin/env bash
# Writes the reference outputs of the bundled sample that the output test
# compares against: the events (wall clock dropped), scanner bytes and ID log
# of the sample's edge records and of the same site as noisy 48 kHz audio.
# Run it with a build of the commit whose outputs are the reference:
#   bash tests/e2e/reference/make.sh path/to/build
set -euo pipefail
build=$(cd "${1:?give the build folder of the reference commit}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/edacs-synth" --scenario "$here/../../../samples/busy-site.scenario" --seed 1 --ppm 40 \
  --audio "$work/site.wav" --rate 48000 --snr 10 --dc 0.33 --drift 0.05
for input in "replay $build/samples/busy-site.edge" "audio $work/site.wav"; do
  set -- $input
  "$build/bin/edacs-follow" "--$1" "$2" --headless --speed 0 --id 1A3 --freqs "$build/samples/Edacs.dat" \
    --log "$here/$1.ids.txt" --scanner "$here/$1.scanner.bin" --events "$work/events.jsonl"
  sed -E 's/,"wall":"[^"]*"//' "$work/events.jsonl" | gzip -9n > "$here/$1.events.jsonl.gz"
done
