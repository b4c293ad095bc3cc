#!/usr/bin/env bash
# Cross-builds for arm64 and runs the unit tests and the IQ end-to-end tests
# under qemu-aarch64 (user mode): every SIMD path's arm64 build (NEON) must
# give what the x86 builds give, to the bit where the tests compare bits.
# The arm64 libraries come from an arm64 Debian root made in a folder by
# debootstrap, never from this machine's package database, so the machine's
# own -dev packages stay as they are.
#   bash scripts/test-arm64.sh [build-dir, default build-arm64]
# Needs crossbuild-essential-arm64, qemu-user-static and debootstrap
# (scripts/install-deps.sh), root for debootstrap, and the Debian mirror
# once; the root is kept in ${EDACS_ARM64_ROOT:-~/.cache/edacs-arm64-root}.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$source/build-arm64}")
root=${EDACS_ARM64_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/edacs-arm64-root}
export EDACS_ARM64_ROOT=$root
for tool in aarch64-linux-gnu-g++ qemu-aarch64-static debootstrap dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "$tool is missing; run scripts/install-deps.sh as root." >&2; exit 1; }
done

# The arm64 -dev packages the build needs: the program's (install-deps.sh's list), and the tests'.
eval "$(sed -n '/^program=(/,/^)/p' "$source/scripts/install-deps.sh")"
packages=(libc6-dev libstdc++-12-dev libgtest-dev libgmock-dev)
for p in "${program[@]}"; do [[ $p == *-dev ]] && packages+=("$p"); done
wanted=$(IFS=,; echo "${packages[*]}")
if [ "$(cat "$root/.complete" 2>/dev/null)" != "$wanted" ]; then
  rm -rf "$root.part"
  mkdir -p "$(dirname "$root")"
  # Only the download and unpacking stage: nothing of arm64 is run to make it.
  debootstrap --foreign --arch=arm64 --variant=minbase --include="$wanted" bookworm "$root.part" \
    http://deb.debian.org/debian >"$root.log" 2>&1 || { tail -5 "$root.log" >&2; exit 1; }
  for deb in "$root.part"/var/cache/apt/archives/*.deb; do dpkg-deb -x "$deb" "$root.part"; done
  rm -rf "$root.part"/var/cache/apt/archives/*.deb
  # Absolute links (libfoo.so -> /lib/...) would point into this machine: made relative to the root.
  find "$root.part" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root.part$target")" "$link"
  done
  rm -rf "$root"
  mv "$root.part" "$root"
  echo "$wanted" >"$root/.complete"
fi

started=$(date +%s)
cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/arm64-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEDACS_TESTS=ON -DEDACS_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target edacs-follow edacs-synth iq_tests capture_tests decode_tests e2e_tests
file "$build/bin/edacs-follow" | grep -q 'ARM aarch64' || { echo "edacs-follow was not built for arm64." >&2; exit 1; }
cd "$build"
export EDACS_TEST_SLOWDOWN=10   # the tests' own deadlines for the programs they start
# The unit tests of the signal path, and every IQ end-to-end test (emulated, some take minutes).
ctest -j "${JOBS:-4}" --output-on-failure -L 'iq|capture|decode'
ctest -j "${JOBS:-4}" --output-on-failure -R '^(Iq|Sdr)\.'
echo "arm64: built and tested in $(($(date +%s) - started)) s."
