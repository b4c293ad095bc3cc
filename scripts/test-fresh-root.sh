#!/usr/bin/env bash
# Runs the test command as a new user meets it: in a fresh Debian bookworm
# (debootstrap --variant=minbase, with only a hosts file added), this
# checkout copied in, first the demo and then `bash scripts/test.sh`, which
# install what they need themselves. As root, with network access to the
# mirror. The root is made under /var/tmp and removed afterwards (KEEP=1
# keeps it). CPUS limits the processors the run may use (default 4), so a
# shared machine stays usable.
#   bash scripts/test-fresh-root.sh [MIRROR]
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "scripts/test-fresh-root.sh makes a Debian root: run it as root." >&2; exit 1; }
command -v debootstrap >/dev/null ||
  { echo "debootstrap is not installed: apt-get install debootstrap (scripts/install-deps.sh has it)." >&2; exit 1; }
src=$(cd "$(dirname "$0")/.." && pwd)
mirror=${1:-http://deb.debian.org/debian}
cpus=${CPUS:-4}
work=$(mktemp -d /var/tmp/edacs-fresh-root.XXXXXX)
root=$work/root
mounted=()
cleanup() {
  for ((k = ${#mounted[@]} - 1; k >= 0; k--)); do umount -R "${mounted[k]}" 2>/dev/null || umount -lR "${mounted[k]}" 2>/dev/null || true; done
  if [ "${KEEP:-}" = 1 ]; then echo "The root is kept in $root."; else rm -rf "$work"; fi
}
trap cleanup EXIT
started=$(date +%s)
say() { echo "[$(( $(date +%s) - started )) s] $*"; }

say "debootstrap --variant=minbase bookworm $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { echo "debootstrap failed:" >&2; tail -20 "$work/debootstrap.log" >&2; exit 1; }
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"

# The checkout as it stands (tracked and new files), without its builds.
mkdir -p "$root/root/edacs-follow"
git -C "$src" ls-files -z --cached --others --exclude-standard |
  tar -C "$src" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$root/root/edacs-follow" -xf -

# The root a mount of its own, private: a test's private mounts inside stay there.
mount --bind "$root" "$root"; mounted+=("$root")
mount --make-private "$root"
mount -t proc proc "$root/proc"; mounted+=("$root/proc")
mount -t sysfs sysfs "$root/sys"; mounted+=("$root/sys")
mount --rbind /dev "$root/dev"; mounted+=("$root/dev")
mount --make-rslave "$root/dev"
mount -t tmpfs tmpfs "$root/run"; mounted+=("$root/run")

in_root() {
  taskset -c "0-$((cpus - 1))" chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -c "cd /root/edacs-follow && $1"
}
status=0
say "bash scripts/demo.sh"
in_root "bash scripts/demo.sh </dev/null >/tmp/demo.log 2>&1" ||
  { status=$?; echo "scripts/demo.sh failed in the fresh root:" >&2; tail -30 "$root/tmp/demo.log" >&2; }
say "bash scripts/test.sh"
if [ $status -eq 0 ]; then
  in_root "bash scripts/test.sh" || { status=$?; echo "scripts/test.sh failed in the fresh root (status $status)." >&2; }
fi
say "done, status $status"
exit $status
