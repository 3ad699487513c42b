#!/bin/sh
# Instructions of a signed restore on 32-bit ARM, counted under qemu-arm
# -cpu cortex-a15 as count.sh counts them, for a 256 KiB mixed content
# signed with the 1024/160 test key, side by side with its floor and its
# fixed part:
#   restore  QzUncompressEX of the 256 KiB package, per call
#   floor    zlib's one-shot inflate of the same stream plus HAS-160 of the
#            package's bytes, per call
#   fixed    QzUncompressEX of a one-byte package: the key file, one
#            signature check, opening and committing the files
#   growing  restore - fixed, the part that grows with the content; its
#            ratio to the floor is the figure to keep low
# and the per-byte figures of the pieces that go over the package's bytes:
# the scrambler (QzCryptImage), the package checksum (QzMakeCRC32Internal)
# and the reader's pass that unscrambles and folds in one go, on the route
# the emulated CPU takes (NEON) and on the portable one. Start-up is
# subtracted (a run that does nothing; for the per-byte figures a run over 0
# bytes).
#   sh bench/arm32/restore_count.sh BUILD_DIR    (BUILD_DIR: the ARM32 cross build)
set -e
build=${1:-build/arm32}
src=$(cd "$(dirname "$0")" && pwd)
. "$src/common.sh"

arm-linux-gnueabihf-g++ -O2 -std=c++17 -Wno-psabi -I"$root" -I"$root/include" -I"$root/bench" \
  "$src/restore_count.cpp" "$root/bench/common/harness.cpp" \
  "$build/libuipack_internal.a" -lz -lpthread -o "$work/restore_count"

plain="qemu-arm -cpu cortex-a15 -L $sysroot -E LD_LIBRARY_PATH=$libs"
keys=$root/tests/vectors/keys/q160
$plain "$work/restore_count" prepare "$work" "$keys/privkey.dat"

# count ARGS...: instructions of one run of the driver.
count() {
  { $plain -singlestep -d nochain,exec -D /dev/fd/3 "$work/restore_count" "$@" \
      3>&1 >/dev/null 2>/dev/null; } | grep -c '^Trace'
}

size=$(wc -c <"$work/content")
none=$(count none)
restore=$(( $(count restore "$work/big.uip" "$work/out" "$keys/pubkey.dat") - none ))
cmp -s "$work/out" "$work/content" || { echo "restore: content differs" >&2; exit 1; }
fixed=$(( $(count restore "$work/tiny.uip" "$work/out" "$keys/pubkey.dat") - none ))
floor=$(( $(count floor "$work/big.z" "$work/big.uip" "$size") - none ))
growing=$((restore - fixed))
pkg=$(wc -c <"$work/big.uip")

awk -v r="$restore" -v f="$floor" -v x="$fixed" -v g="$growing" -v pkg="$pkg" -v n="$size" 'BEGIN {
  printf "%-48s ours %10d instr  floor %10d instr  ratio %.3f\n", "signed restore 256 KiB mixed", r, f, r / f
  printf "%-48s ours %10d instr  floor %10d instr  ratio %.3f\n", "  growing part (restore - fixed)", g, f, g / f
  printf "%-48s ours %10d instr  (package %d bytes)\n", "  fixed part (key file, one signature check)", x, pkg
  printf "%-48s ours %10.3f instr/B  floor %10.3f instr/B  ratio %.3f\n", "  growing part per byte of content", g / n, f / n, g / f }'

for what in scramble checksum pass pass-portable; do
  empty=$(count "$what" 0)
  full=$(count "$what" "$size")
  awk -v name="$what" -v a="$empty" -v b="$full" -v n="$size" 'BEGIN {
    printf "%-48s ours %10.3f instr/B\n", name " per byte", (b - a) / n }'
done
