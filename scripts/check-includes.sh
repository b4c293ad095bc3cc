#!/usr/bin/env bash
# Fails when a file under src/ includes a folder its own folder may not use.
# The order is the house's: lower folders never reach up. An entry with a
# slash lets one header of a folder in, not the whole folder.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A may=(
  [platform]=""
  [console]=""
  [decode]=""
  [encode]=""
  [scanner]="platform/open_waiting.hpp"
  [capture]="platform"
  [tracking]="decode scanner platform/open_waiting.hpp platform/write_whole.hpp console/text_screen.hpp console/layout.hpp site/output.hpp site/site_event.hpp"
  [site]="capture console decode encode iq platform scanner tracking"
  [iq]="capture decode encode scanner tracking platform/open_waiting.hpp site/output.hpp site/site_event.hpp"
  [monitor]="tracking site/output.hpp site/site_event.hpp"
  [web]="monitor encode/audio_format.hpp"
  [mqtt]="monitor"
  [history]="monitor"
  [upload]="monitor tracking encode/audio_format.hpp site/output.hpp site/site_event.hpp"
  [driver]="*"
)
status=0
for dir in src/*/; do
  folder=$(basename "$dir")
  if [[ ! -v may[$folder] ]]; then
    echo "src/$folder: not in the include order of scripts/check-includes.sh; add it there." >&2
    status=1
    continue
  fi
  allowed=" $folder ${may[$folder]} "
  while IFS=: read -r file line text; do
    header=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$text")
    target=${header%%/*}
    [[ -d src/$target ]] || continue
    if [[ ${may[$folder]} != "*" && $allowed != *" $target "* && $allowed != *" $header "* ]]; then
      echo "$file:$line: $folder/ may not include $header ($text)" >&2
      status=1
    fi
  done < <(grep -rn '^#include "[a-z_0-9]*/' "$dir" || true)
done
exit $status
