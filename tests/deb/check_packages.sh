#!/bin/sh
# Builds the Debian packages for ARCH from the source tree with debian/build.sh
# and checks them as a user of the archive would meet them: the files each
# package holds, its control fields and control files, stripped binaries with
# their debug symbols beside, nothing that points into the build tree, then
# the packages installed into a scratch root (never the machine's own system):
# the consumer program built against them through pkg-config and through
# find_package(uipack), the installed tool's version and a signed round trip,
# and the manual page where man looks. A foreign ARCH (armhf) is cross-built
# and its programs run under qemu.
#
#   check_packages.sh ARCH SOURCE_DIR WORK_DIR
#
# Exit status 77 (skipped) where the tools for ARCH are missing.
set -eu
arch=$1
src=$2
work=$3

# Packages of an earlier run must not pass for this one's.
rm -rf "${work:?}/$arch"
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

for tool in dpkg-deb dpkg-buildpackage dh cmake; do
  command -v $tool >/dev/null 2>&1 ||
    skip "$tool is not installed (apt-get install dpkg-dev debhelper cmake)"
done
native=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
emulator=
if [ "$arch" != "$native" ]; then
  [ "$arch" = armhf ] || skip "no cross set-up for $arch"
  toolchain=$src/cmake/arm-linux-gnueabihf.cmake
  for tool in $triplet-gcc qemu-arm; do
    command -v $tool >/dev/null 2>&1 || skip "$tool is not installed (make arm32-deps installs it)"
  done
  [ -e /usr/lib/$triplet/libz.so ] || skip "zlib1g-dev:$arch is not installed (make arm32-deps installs it)"
  # The emulator command line of the toolchain file, with the scratch root's
  # library directory added to the loader's path.
  printf 'include(%s)\nmessage("${CMAKE_CROSSCOMPILING_EMULATOR}")\n' "$toolchain" >"$work.emulator.cmake"
  emulator=$(cmake -P "$work.emulator.cmake" 2>&1 | tr ';' ' ')
  rm -f "$work.emulator.cmake"
fi

version=$(sed -n 's/^project(uipack VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no module version in CMakeLists.txt"
debver=$version-1
out=$work/$arch
log=$work/$arch.log
mkdir -p "$work"
if ! JOBS=${JOBS:-2} sh "$src/debian/build.sh" "$arch" "$work" >"$log" 2>&1; then
  tail -n 60 "$log"
  fail "building the $arch packages failed (log: $log)"
fi
# The staged install (DESTDIR) leaves ldconfig to the package's trigger.
if grep -q "Running ldconfig" "$log"; then fail "the install rule ran ldconfig during the package build"; fi
if command -v lintian >/dev/null 2>&1; then
  # Errors fail the build itself; a warning that is not overridden (and
  # explained there) fails here.
  if grep -E '^[EW]: ' "$log"; then
    fail "lintian reports the tags above"
  fi
else
  echo "note: lintian is not installed, the packages were not linted"
fi

deb() { echo "$out/$1_${debver}_$arch.deb"; }
for p in libuipack1 libuipack-dev uipack libuipack1-dbgsym uipack-dbgsym; do
  [ -f "$(deb $p)" ] || fail "no package $p for $arch"
done

# --- file lists: mode, owner and path of every file and link ---------------
listing() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { line = $1 " " $2; for (i = 6; i <= NF; i++) line = line " " $i; print line }' | sort
}
lib=usr/lib/$triplet
doc() { printf -- '-rw-r--r-- root/root ./usr/share/doc/%s/%s\n' "$1" changelog.Debian.gz "$1" copyright; }
overrides() { printf -- '-rw-r--r-- root/root ./usr/share/lintian/overrides/%s\n' "$1"; }
expect_files() {
  package=$1
  shift
  { for line in "$@"; do echo "$line"; done; doc $package; overrides $package; } | sort >"$work/$arch-expected"
  listing "$(deb $package)" >"$work/$arch-actual"
  diff -u "$work/$arch-expected" "$work/$arch-actual" || fail "$package ($arch) holds other files than the ones above"
}
headers=$(cd "$src/include" && for h in uipack/*.h; do echo "-rw-r--r-- root/root ./usr/include/$h"; done)
cmakedir="-rw-r--r-- root/root ./$lib/cmake/uipack"
expect_files libuipack1 \
  "-rw-r--r-- root/root ./$lib/libuipack.so.$version" \
  "lrwxrwxrwx root/root ./$lib/libuipack.so.1 -> libuipack.so.$version"
# shellcheck disable=SC2086
IFS='
'
expect_files libuipack-dev $headers \
  "lrwxrwxrwx root/root ./$lib/libuipack.so -> libuipack.so.1" \
  "$cmakedir/uipackConfig.cmake" "$cmakedir/uipackConfigVersion.cmake" \
  "$cmakedir/uipackTargets.cmake" "$cmakedir/uipackTargets-release.cmake" \
  "-rw-r--r-- root/root ./$lib/pkgconfig/uipack.pc"
unset IFS
expect_files uipack \
  "-rwxr-xr-x root/root ./usr/bin/uipack" \
  "-rw-r--r-- root/root ./usr/share/man/man1/uipack.1.gz"

# --- control fields ---------------------------------------------------------
field() { dpkg-deb -f "$(deb $1)" "$2"; }
for p in libuipack1 libuipack-dev uipack; do
  [ "$(field $p Version)" = "$debver" ] || fail "$p: Version $(field $p Version), not $debver"
  [ "$(field $p Architecture)" = "$arch" ] || fail "$p: Architecture $(field $p Architecture)"
done
for p in libuipack1 libuipack-dev; do
  [ "$(field $p Multi-Arch)" = same ] || fail "$p: Multi-Arch '$(field $p Multi-Arch)', not same"
done
[ "$(field uipack Multi-Arch)" = foreign ] || fail "uipack: Multi-Arch '$(field uipack Multi-Arch)', not foreign"
# Computed dependencies: the library needs libc and zlib, each with the
# version its symbols ask for (zlib's may carry Debian's suffix, as in
# 1:1.2.11.dfsg), and nothing else.
depends=$(field libuipack1 Depends)
echo "$depends" | grep -Eq '^libc6 \(>= [0-9.]+\), zlib1g \(>= [0-9:.]+(\.dfsg)?\)$' ||
  fail "libuipack1: Depends: $depends"
# The tool carries the library's code (it links the internal archive built
# from the same tree), so it needs no libuipack1.
depends=$(field uipack Depends)
echo "$depends" | grep -q "zlib1g" || fail "uipack: Depends: $depends"
if echo "$depends" | grep -q "libuipack"; then fail "uipack: Depends: $depends"; fi
depends=$(field libuipack-dev Depends)
echo "$depends" | grep -q "libuipack1 (= $debver)" || fail "libuipack-dev: Depends: $depends"
echo "$depends" | grep -q "zlib1g-dev" || fail "libuipack-dev: Depends: $depends"

# --- control files of the library: ldconfig trigger, symbols ----------------
control=$work/$arch-control
rm -rf "$control"
dpkg-deb -e "$(deb libuipack1)" "$control"
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "libuipack1 does not trigger ldconfig"
for script in preinst postinst prerm postrm; do
  [ ! -e "$control/$script" ] || fail "libuipack1 has a $script script"
done
root=$work/$arch-root
rm -rf "$root"
mkdir -p "$root"
dpkg-deb -x "$(deb libuipack1)" "$root"
so=$root/$lib/libuipack.so.$version
[ "$(sed -n 1p "$control/symbols")" = "libuipack.so.1 libuipack1 #MINVER#" ] ||
  fail "symbols file header: $(sed -n 1p "$control/symbols")"
readelf --dyn-syms -W "$so" |
  awk '$7 != "UND" && $5 != "LOCAL" && $1 ~ /^[0-9]+:$/ { n = $8; if (n !~ /@/) n = n "@" n; sub(/@@/, "@", n); print n }' |
  sort >"$work/$arch-expected"
awk '/^ / { print $1 }' "$control/symbols" | sort >"$work/$arch-actual"
diff -u "$work/$arch-expected" "$work/$arch-actual" || fail "the symbols file does not list the library's exports"
grep -Eq '@UIPACK_[0-9.]+$' "$work/$arch-actual" || fail "exports without a version node"
if grep -Ev '@UIPACK_[0-9.]+$' "$work/$arch-actual"; then fail "exports above lack a version node"; fi

# --- stripped, with the debug symbols in the -dbgsym packages ---------------
dpkg-deb -x "$(deb uipack)" "$root"
for pair in "libuipack1 $so" "uipack $root/usr/bin/uipack"; do
  set -- $pair
  if readelf -S -W "$2" | grep -Eq '\.(symtab|debug_info)'; then fail "$2 is not stripped"; fi
  id=$(readelf -n "$2" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  dir=$(echo "$id" | cut -c1-2)
  file=$(echo "$id" | cut -c3-)
  dpkg-deb -c "$(deb $1-dbgsym)" | grep "/usr/lib/debug/.build-id/$dir/$file.debug$" >/dev/null ||
    fail "$1-dbgsym has no debug file for build id $id"
done
# The tool loads no uipack library, and has no RUNPATH.
if readelf -d "$root/usr/bin/uipack" | grep -q 'NEEDED.*libuipack'; then
  fail "the packaged tool needs a uipack library"
fi
if readelf -d "$root/usr/bin/uipack" | grep -Eq 'RPATH|RUNPATH'; then
  fail "the packaged tool carries a RUNPATH: $(readelf -d "$root/usr/bin/uipack" | grep -E 'RPATH|RUNPATH')"
fi

# --- install into a scratch root --------------------------------------------
rm -rf "$root"
mkdir -p "$root"
if [ "$(id -u)" = 0 ]; then
  # dpkg itself, on a database of its own: the scratch root has neither libc
  # nor zlib, hence --force-depends.
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  : >"$root/var/lib/dpkg/status"
  [ "$arch" = "$native" ] || dpkg --root="$root" --add-architecture "$arch"
  dpkg --root="$root" --force-depends -i "$(deb libuipack1)" "$(deb libuipack-dev)" "$(deb uipack)" \
    >"$work/$arch-dpkg.log" 2>&1 || { cat "$work/$arch-dpkg.log"; fail "dpkg could not install the packages"; }
else
  for p in libuipack1 libuipack-dev uipack; do dpkg-deb -x "$(deb $p)" "$root"; done
fi
# Nothing installed, debug symbols included, refers to the tree the packages
# were built from.
debug=$work/$arch-debug
rm -rf "$debug"
for p in libuipack1-dbgsym uipack-dbgsym; do dpkg-deb -x "$(deb $p)" "$debug"; done
if grep -rlF -e "$work" -e "$src" "$root/usr" "$debug"; then fail "the files above refer to the build tree"; fi

libpath=$root/$lib
if [ -n "$emulator" ]; then
  run() { $emulator:$libpath "$@"; }
  cross="-DCMAKE_TOOLCHAIN_FILE=$work/$arch-toolchain.cmake"
  # The scratch root joins the places the cross build may find packages in.
  printf 'include(%s)\nlist(APPEND CMAKE_FIND_ROOT_PATH %s)\n' "$toolchain" "$root" >"$work/$arch-toolchain.cmake"
else
  run() { LD_LIBRARY_PATH=$libpath "$@"; }
  cross=
fi

# The consumer program, through pkg-config and through find_package(uipack).
generator=
command -v ninja >/dev/null 2>&1 && generator="-GNinja"
for mode in pkgconfig cmake; do
  build=$work/$arch-consumer-$mode
  rm -rf "$build"
  # shellcheck disable=SC2086
  cmake -S "$src/tests/install/consumer" -B "$build" $generator $cross -DMODE=$mode \
    -DCMAKE_PREFIX_PATH="$root/usr" >"$build.log" 2>&1 &&
    cmake --build "$build" >>"$build.log" 2>&1 ||
    { cat "$build.log"; fail "building the $mode consumer against the $arch packages failed"; }
  readelf -d "$build/consumer" | grep -q "$libpath" ||
    fail "the $mode consumer is not linked against the scratch root's library"
  result=$(run "$build/consumer") || fail "the $mode consumer failed: $result"
  echo "$arch $mode consumer: $result"
done

# The installed tool: its version and a signed round trip.
tool=$root/usr/bin/uipack
result=$(run "$tool" version) || fail "uipack version failed: $result"
echo "$result" | grep -qx "uipack module $version" || fail "uipack version says: $result"
trip=$work/$arch-trip
rm -rf "$trip"
mkdir -p "$trip"
head -c 100000 "$tool" >"$trip/firmware.bin"
run "$tool" keygen --bits 1024/160 --dir "$trip/keys" >"$trip/log" 2>&1 &&
  run "$tool" pack "$trip/firmware.bin" "$trip/fw.uip" --key "$trip/keys/privkey.dat" >>"$trip/log" 2>&1 &&
  run "$tool" verify "$trip/fw.uip" --key "$trip/keys/pubkey.dat" >>"$trip/log" 2>&1 &&
  run "$tool" unpack "$trip/fw.uip" "$trip/restored.bin" --key "$trip/keys/pubkey.dat" >>"$trip/log" 2>&1 ||
  { cat "$trip/log"; fail "the signed round trip with the installed tool failed"; }
cmp "$trip/firmware.bin" "$trip/restored.bin" || fail "the restored file differs"

# The manual page where man looks for it.
if command -v man >/dev/null 2>&1; then
  page=$(man --manpath="$root/usr/share/man" -w uipack) || fail "man does not find uipack(1)"
  [ "$page" = "$root/usr/share/man/man1/uipack.1.gz" ] || fail "man finds $page"
  man --manpath="$root/usr/share/man" uipack 2>&1 | grep -q "uipack keygen" || fail "man uipack shows no keygen"
else
  echo "note: man is not installed; the manual page is checked by path only"
  [ -f "$root/usr/share/man/man1/uipack.1.gz" ] || fail "no usr/share/man/man1/uipack.1.gz"
fi
echo "$arch packages of uipack $debver: all checks passed"
