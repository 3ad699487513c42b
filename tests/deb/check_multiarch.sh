#!/bin/sh
# Installs the library packages of two architectures, built by
# check_packages.sh into WORK_DIR, side by side into one scratch root with
# dpkg: Multi-Arch: same holds only if every file the two share is the same
# byte for byte.
#
#   check_multiarch.sh ARCH1 ARCH2 WORK_DIR
#
# Exit status 77 (skipped) where either set of packages is missing or dpkg
# cannot run as root.
set -eu
a=$1
b=$2
work=$3

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "dpkg installs into a scratch root only as root"
debs=
for arch in $a $b; do
  for p in libuipack1 libuipack-dev; do
    deb=$(ls "$work/$arch/${p}_"*"_$arch.deb" 2>/dev/null) || skip "no $p package for $arch in $work"
    debs="$debs $deb"
  done
done
root=$work/multiarch-root
rm -rf "$root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
native=$(dpkg --print-architecture)
for arch in $a $b; do
  [ "$arch" = "$native" ] || dpkg --root="$root" --add-architecture "$arch"
done
# shellcheck disable=SC2086
if ! dpkg --root="$root" --force-depends -i $debs >"$work/multiarch.log" 2>&1; then
  cat "$work/multiarch.log"
  echo "FAILED: the $a and $b packages do not install side by side" >&2
  exit 1
fi
for arch in $a $b; do
  for p in libuipack1 libuipack-dev; do
    status=$(dpkg --root="$root" -s "$p:$arch" | sed -n 's/^Status: //p')
    [ "$status" = "install ok installed" ] || { echo "FAILED: $p:$arch is '$status'" >&2; exit 1; }
  done
done
echo "libuipack1 and libuipack-dev for $a and $b installed side by side"
