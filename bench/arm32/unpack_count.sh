#!/bin/sh
# Instructions per byte of the signed unpack (QzUncompressEX) on 32-bit ARM,
# against what it must do at the least: read the package, HAS-160 over it
# (librhash) and inflate the zlib stream in one call (zlib), then write the
# file. Counted under qemu-arm -cpu cortex-a15 with -singlestep -d
# nochain,exec (one line per executed instruction, on every thread); a run
# on a package of 4 KiB of content is subtracted from one of 4 KiB + 64 KiB,
# so loading, key loading, verification and start-up cancel out. The
# packages are made first, outside the counts. Prints "case, ours, rival,
# ratio" like the other benchmarks (below 1: ours executes fewer).
#   sh bench/arm32/unpack_count.sh BUILD_DIR    (BUILD_DIR: the ARM32 cross build)
# Needs the cross compiler, qemu-user and librhash-dev:armhf.
set -eu
build=${1:-build/arm32}
src=$(cd "$(dirname "$0")" && pwd)
. "$src/common.sh"

compile "$src/unpack_count.cpp" "$work/unpack_count" -lrhash -lz -lpthread
keys="$root/tests/vectors/keys/q256"
run="qemu-arm -cpu cortex-a15 -L $sysroot -E LD_LIBRARY_PATH=$libs"
$run "$work/unpack_count" prepare "$work" "$keys"

# count NAME ARGS...: instructions of the whole run; the restored file's
# digest goes to $work/digest.
count() {
  { $run -singlestep -d nochain,exec -D /dev/fd/3 "$work/unpack_count" "$@" \
      3>&1 >"$work/digest" 2>/dev/null; } | grep -c '^Trace'
}

per_byte() {
  who=$1
  shift
  a=$(count "$who" small "$work" "$@")
  b=$(count "$who" big "$work" "$@")
  echo "$a $b" | awk '{ printf "%.3f", ($2 - $1) / 65536 }'
}

ours=$(per_byte ours "$keys")
want=$(cat "$work/digest")
floor=$(per_byte floor)
if [ "$want" != "$(cat "$work/digest")" ]; then
  echo "signed unpack: the restored files differ" >&2
  exit 1
fi
awk -v a="$ours" -v b="$floor" 'BEGIN {
  printf "%-40s ours %10.3f instr/B  rival %10.3f instr/B  ratio %.3f\n",
    "QzUncompressEX vs zlib inflate + HAS-160", a, b, a / b }'
