#!/usr/bin/env bash
# Installs what is missing, builds, and runs edacs-follow on the bundled
# sample: a busy 25-channel site, following ID 1A3. On a terminal it shows
# the status screen at real-time pace (Ctrl-X ends it); otherwise it prints
# the event stream of a headless run. Builds only the two programs and the
# sample, so a first run is quick; scripts/test.sh builds everything else.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --program
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target edacs-follow edacs-synth samples
sample=build/samples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
common=(--replay "$sample/busy-site.edge" --freqs "$sample/Edacs.dat" --id 1A3
        --scanner "$work/scanner.bin" --log "$work/Edacs.txt")
if [ -t 0 ] && [ -t 1 ] && [ "${1:-}" != "--headless" ]; then
  build/bin/edacs-follow "${common[@]}" --speed 1
else
  build/bin/edacs-follow "${common[@]}" --headless --events -
fi
echo "IDs logged: $(tr '\n' ' ' < "$work/Edacs.txt")"
