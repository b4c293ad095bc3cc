#!/usr/bin/env bash
# The include check passes on the tree and fails, naming the line, on a
# decoder that reaches up into the console or a folder the order lacks.
set -euo pipefail
root=$1
bash "$root/scripts/check-includes.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/src/decode" "$work/src/console"
cp "$root/scripts/check-includes.sh" "$work/scripts/"
printf '#include "console/screen.hpp"\n' > "$work/src/decode/chain.hpp"
if out=$(bash "$work/scripts/check-includes.sh" 2>&1); then echo "a decode/ include of console/ passed"; exit 1; fi
grep -q 'src/decode/chain.hpp:1: decode/ may not include console/screen.hpp' <<<"$out" || { echo "$out"; exit 1; }
rm "$work/src/decode/chain.hpp"
mkdir "$work/src/newfolder"
if out=$(bash "$work/scripts/check-includes.sh" 2>&1); then echo "a folder outside the order passed"; exit 1; fi
grep -q 'src/newfolder: not in the include order' <<<"$out" || { echo "$out"; exit 1; }
