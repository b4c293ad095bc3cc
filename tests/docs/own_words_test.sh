#!/usr/bin/env bash
# The program is described in its own right: no text in the tree presents it
# as the successor or copy of another program.
# Usage: own_words_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
self=tests/docs/own_words_test.sh
pattern='DOS (program|wiring|options)|PC program|as on the PC|successor|ported from'
hits=$(grep -rsniE "$pattern" README.md docs src tests bench tools scripts samples | grep -v "^$self:" || true)
if [ -n "$hits" ]; then
  echo "These lines describe the program as another one's successor or copy; say what it does instead:" >&2
  echo "$hits" >&2
  exit 1
fi
