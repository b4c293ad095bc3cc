#!/usr/bin/env bash
# `cmake --install` puts both programs and the manual page where a user's
# PATH and man find them; and without GoogleTest and Google Benchmark the
# program still configures, with one line for each part left out.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

cmake --install "$build" --prefix "$work/usr" >/dev/null
for prog in edacs-follow edacs-synth; do
  PATH="$work/usr/bin" command -v "$prog" >/dev/null || { echo "cmake --install did not put $prog on the PATH." >&2; fail=1; }
done
"$work/usr/bin/edacs-follow" --help >/dev/null || { echo "The installed edacs-follow does not run." >&2; fail=1; }
MANWIDTH=80 man -M "$work/usr/share/man" edacs-follow 2>/dev/null | grep -q '^EXIT STATUS' ||
  { echo "man edacs-follow does not find the installed manual page." >&2; fail=1; }

cmake -S "$src" -B "$work/bare" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null 2>"$work/notes" ||
  { echo "Configuring without GoogleTest and Google Benchmark failed: $(cat "$work/notes")" >&2; fail=1; }
for part in "Tests left out: GoogleTest" "Benchmarks left out: Google Benchmark"; do
  [ "$(grep -c "$part" "$work/notes")" = 1 ] || { echo "Configuring without them did not say \"$part\" once." >&2; fail=1; }
done
targets=$(cmake --build "$work/bare" --target help)
for t in edacs-follow edacs-synth; do
  grep -q "$t\$" <<<"$targets" || { echo "Without the test libraries $t is not among the targets." >&2; fail=1; }
done
if grep -qE '_tests$|_bench$' <<<"$targets"; then
  echo "Without the test libraries tests or benchmarks are still among the targets." >&2
  fail=1
fi
exit $fail
