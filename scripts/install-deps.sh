#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Does nothing when everything is already there. With --program, only what
# building and running edacs-follow and edacs-synth needs (the demo's case).
set -euo pipefail
# Building and running the programs.
program=(
  build-essential cmake pkg-config
  libncurses-dev libsndfile1-dev libcli11-dev libtomlplusplus-dev
  libcpp-httplib-dev nlohmann-json3-dev libssl-dev libmosquitto-dev
  libliquid-dev libvolk2-dev libfftw3-dev libsoapysdr-dev libpulse-dev prometheus-cpp-dev
  libsqlite3-dev libsqlitecpp-dev libcurl4-openssl-dev
  libmp3lame-dev libopusenc-dev libshout-dev
)
# The tests, benchmarks and fuzzers besides.
tests=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libhamlib-utils tmux groff-base man-db iproute2 soapysdr-tools
  mosquitto mosquitto-clients openssl chromium chromium-driver python3-selenium
  hyperfine jq multimon-ng python3 python3-jinja2 pulseaudio pulseaudio-utils
  debootstrap prometheus file sox icecast2 mpg123 opus-tools
)
packages=("${program[@]}")
[ "${1:-}" = "--program" ] || packages+=("${tests[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}; run this script as root or install them with apt-get." >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
