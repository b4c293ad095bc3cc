#!/usr/bin/env bash
# The manual page keeps up with the program: every option --help lists and
# every event the sources write is described, and groff reads it cleanly.
# Usage: man_page_test.sh EDACS_FOLLOW SOURCE_DIR
set -euo pipefail
follow=$1
src=$2
page=$src/docs/edacs-follow.1
readme=$src/README.md
fail=0

# In troff a hyphen in an option is written \-.
for opt in $("$follow" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u) /NC: /COM:; do
  if ! grep -qF -- "${opt//-/\\-}" "$page"; then
    echo "The manual page does not describe $opt, which --help lists." >&2
    fail=1
  fi
done

for ev in $(grep -rhoE '\\"ev\\":\\"[a-z_]+' "$src/src" | sed 's/.*"//' | sort -u); do
  if ! grep -qE "^\.B $ev\$" "$page"; then
    echo "The manual page's EVENTS section does not describe the event \"$ev\"." >&2
    fail=1
  fi
  if ! grep -qE "^\| \`$ev\` \|" "$readme"; then
    echo "The README's table of events does not describe the event \"$ev\"." >&2
    fail=1
  fi
done

for status in 0 1 2 3; do
  grep -qE "^\.B $status\$" "$page" || { echo "The manual page does not describe exit status $status." >&2; fail=1; }
done

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns about the manual page: $warnings" >&2
  fail=1
fi
exit $fail
