# Shared by the ARM32 count scripts: sourced after they set src (this
# folder) and build (the ARM32 cross build). Sets root, a scratch folder
# work (removed on exit), and the sysroot and library path qemu-arm needs.
root=$(cd "$src/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/uipack-count-XXXXXX")
trap 'rm -rf "$work"' EXIT
sysroot=/usr/arm-linux-gnueabihf
libs=$sysroot/lib:/usr/lib/arm-linux-gnueabihf

# compile SOURCE OUTPUT LIBRARIES...: a counting program, linked with the
# library's objects of the ARM32 build and then the libraries named.
compile() {
  source_file=$1 output=$2
  shift 2
  arm-linux-gnueabihf-g++ -O2 -std=c++17 -I"$root" -I"$root/include" "$source_file" \
    "$build/libuipack_internal.a" "$@" -o "$output"
}
