#!/usr/bin/env bash
# The Debian package as a user meets it: built with cpack, installed with
# apt-get into a fresh Debian root, the program runs there, the service's
# user, folders and files are in place, and systemd accepts the unit.
# The fresh root is made once with debootstrap and kept outside the
# checkout (EDACS_DEBIAN_ROOT, default /var/cache/edacs-follow-tests); each
# run works on a copy of it, so every run starts fresh.
# Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
skip() { echo "SKIP: $1"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing into a Debian root needs root."
for tool in debootstrap dpkg-deb chroot cpack; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)."
done
cache=${EDACS_DEBIAN_ROOT:-/var/cache/edacs-follow-tests}
pristine=$cache/bookworm-minbase
mkdir -p "$cache/archives"
work=$(mktemp -d)
root=$work/root
cleanup() {
  for m in "$root/proc" "$root/dev/pts"; do mountpoint -q "$m" 2>/dev/null && umount "$m"; done
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
check() { # check WHAT COMMAND...: one line when COMMAND fails
  local what=$1; shift
  "$@" >/dev/null 2>&1 || { echo "$what" >&2; fail=1; }
}

(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) ||
  { echo "cpack -G DEB failed:" >&2; cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/deb/edacs-follow_*.deb)

# One debootstrap for every run, guarded against two tests making it at once.
exec 9>"$cache/lock"
flock 9
if [ ! -x "$pristine/usr/bin/apt-get" ]; then
  rm -rf "$pristine.new"
  debootstrap --variant=minbase bookworm "$pristine.new" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
    { echo "debootstrap failed:" >&2; tail -20 "$work/debootstrap.log" >&2; exit 1; }
  mv "$pristine.new" "$pristine"
fi
cp -a "$pristine" "$root"
flock -u 9
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# The packages fetched before come from the cache; new ones go back to it.
cp "$cache"/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
cp "$deb" "$root/tmp/"
mount -t proc proc "$root/proc"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
# A Debian system has systemd and man; minbase leaves them out.
in_root apt-get update -qq >"$work/apt.log" 2>&1 &&
  in_root apt-get install -y -qq --no-install-recommends systemd man-db >>"$work/apt.log" 2>&1 &&
  in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
  { echo "apt-get install ./$(basename "$deb") failed in a fresh Debian root:" >&2; tail -30 "$work/apt.log" >&2; exit 1; }
cp -n "$root"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true

said=$(in_root edacs-follow --version 2>&1) || true
[ "$said" = "edacs-follow $(sed -n 's/^project(edacs_follow VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")" ] ||
  { echo "The installed edacs-follow --version says \"$said\", not its version." >&2; fail=1; }
check "The installed edacs-synth does not run." in_root edacs-synth --help
in_root man -w edacs-follow >/dev/null 2>&1 || { echo "man edacs-follow finds no page." >&2; fail=1; }
for f in examples/edacs-follow.toml examples/Edacs.dat examples/talkgroups.csv examples/two-sites.toml; do
  check "/usr/share/doc/edacs-follow/$f is not installed." test -s "$root/usr/share/doc/edacs-follow/$f"
done
check "The package made no system user edacs-follow." in_root getent passwd edacs-follow
user=$(in_root getent passwd edacs-follow || true)
[ "$(cut -d: -f6 <<<"$user")" = /var/lib/edacs-follow ] ||
  { echo "The user edacs-follow's home is not /var/lib/edacs-follow: $user" >&2; fail=1; }
check "/etc/edacs-follow is not there for the configurations." test -d "$root/etc/edacs-follow"

unit=$root/usr/lib/systemd/system/edacs-follow@.service
check "The unit edacs-follow@.service is not installed." test -s "$unit"
for line in "User=edacs-follow" "Restart=on-failure" "StateDirectory=edacs-follow/%i" \
  "WorkingDirectory=/var/lib/edacs-follow/%i" "StandardError=journal" \
  "ExecStart=/usr/bin/edacs-follow --config /etc/edacs-follow/%i.toml --headless"; do
  grep -qxF "$line" "$unit" || { echo "The unit has no line $line." >&2; fail=1; }
done
# verify resolves the program and the user inside the installed root.
cp "$root/usr/share/doc/edacs-follow/examples/edacs-follow.toml" "$root/etc/edacs-follow/test.toml"
in_root systemd-analyze verify edacs-follow@test.service >"$work/verify.log" 2>&1 &&
  ! grep -q . "$work/verify.log" ||
  { echo "systemd-analyze verify does not accept the unit:" >&2; cat "$work/verify.log" >&2; fail=1; }

# The package goes away again cleanly, keeping the service's calls.
in_root apt-get remove -y -qq edacs-follow >"$work/remove.log" 2>&1 ||
  { echo "apt-get remove edacs-follow failed:" >&2; tail -20 "$work/remove.log" >&2; fail=1; }
check "Removing the package left /usr/bin/edacs-follow." test ! -e "$root/usr/bin/edacs-follow"
exit $fail
