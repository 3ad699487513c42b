#!/bin/sh
# Builds the packages for ARCH a second time, in another directory, and
# compares them byte for byte with those check_packages.sh built into
# WORK_DIR/ARCH: the same tree gives the same packages wherever it is built.
#
#   check_reproducible.sh ARCH SOURCE_DIR WORK_DIR
#
# Exit status 77 (skipped) where the first build is missing.
set -eu
arch=$1
src=$2
work=$3

ls "$work/$arch/"*.deb >/dev/null 2>&1 || { echo "skipped: no $arch packages in $work"; exit 77; }
again=$work/again-in-another-place
rm -rf "$again"
if ! JOBS=${JOBS:-2} sh "$src/debian/build.sh" "$arch" "$again" >"$again.log" 2>&1; then
  tail -n 60 "$again.log"
  echo "FAILED: the second $arch build failed" >&2
  exit 1
fi
status=0
for deb in "$work/$arch/"*.deb; do
  name=$(basename "$deb")
  if ! cmp -s "$deb" "$again/$arch/$name"; then
    echo "FAILED: $name differs between the two builds" >&2
    status=1
  fi
done
[ $status = 0 ] && echo "the $arch packages are the same when built again elsewhere"
exit $status
