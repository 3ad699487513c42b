#!/bin/sh
# Builds the Debian packages for one architecture (amd64, armhf, ...) into
# OUTDIR/ARCH, then runs lintian on them where it is installed.
#
# The packages are built from a copy of the source tree, so the tree itself
# never sees a build product. The copy gets its debian/changelog here: the
# package version is the module version of CMakeLists.txt's project(), with
# Debian revision 1, and the entry is dated by the last commit (or now,
# outside a git checkout), so that a rebuild of the same tree gives the same
# packages.
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 ARCH OUTDIR" >&2
  exit 2
fi
arch=$1
out=$(mkdir -p "$2" && cd "$2" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

version=$(sed -n 's/^project(uipack[[:space:]]\{1,\}VERSION[[:space:]]\{1,\}\([0-9][0-9.]*\).*/\1/p' \
  "$src/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "$0: no project(uipack VERSION ...) in $src/CMakeLists.txt" >&2
  exit 1
fi

dest=$out/$arch
stage=$dest/uipack-$version
rm -rf "$dest"
mkdir -p "$stage"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
    tar -C "$stage" -xf -
  date=$(git -C "$src" log -1 --format=%cD 2>/dev/null || date -R)
else
  tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$stage" -xf -
  date=$(date -R)
fi
maintainer=$(sed -n 's/^Maintainer: //p' "$stage/debian/control")
cat >"$stage/debian/changelog" <<END
uipack ($version-1) unstable; urgency=medium

  * uipack $version.

 -- $maintainer  $date
END

(cd "$stage" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
  dpkg-buildpackage -b -us -uc -a"$arch" -Pnocheck)

if command -v lintian >/dev/null 2>&1; then
  root=
  [ "$(id -u)" != 0 ] || root=--allow-root
  lintian $root --fail-on error --info "$dest/uipack_${version}-1_$arch.changes"
else
  echo "lintian is not installed: the packages are not checked" >&2
fi
