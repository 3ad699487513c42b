#!/bin/sh
# Instructions per byte of the digests on 32-bit ARM without the crypto
# extension, against OpenSSL's armhf build and librhash's, counted under
# qemu-arm -cpu cortex-a15 (NEON, no crypto extension): -singlestep -d
# nochain,exec logs one line per executed instruction; a run over 0 bytes is
# subtracted from a run over 64 KiB, so loading, start-up and the padding
# block cancel out. Prints "case, ours, rival, ratio" like the other
# benchmarks (below 1: ours executes fewer).
#   sh bench/arm32/count.sh BUILD_DIR    (BUILD_DIR: the ARM32 cross build)
# Needs the cross compiler, qemu-user, libssl-dev:armhf and librhash-dev:armhf.
set -e
build=${1:-build/arm32}
src=$(cd "$(dirname "$0")" && pwd)
. "$src/common.sh"

compile "$src/digest_count.cpp" "$work/ours" -lz -lpthread
arm-linux-gnueabihf-gcc -O2 "$src/rival_count.c" -lcrypto -lrhash -o "$work/rival"

# count PROGRAM ARGS...: instructions per byte, to standard output; the
# digest of the 64 KiB run goes to $work/digest.
count() {
  run="qemu-arm -cpu cortex-a15 -L $sysroot -E LD_LIBRARY_PATH=$libs -singlestep -d nochain,exec"
  empty=$( { $run -D /dev/fd/3 "$@" 0 3>&1 >/dev/null 2>/dev/null; } | wc -l)
  full=$( { $run -D /dev/fd/3 "$@" 65536 3>&1 >/dev/null 2>"$work/digest"; } | wc -l)
  echo "$empty $full" | awk '{ printf "%.3f", ($2 - $1) / 65536 }'
}

# line CASE OURS-PATH RIVAL-ENVIRONMENT RIVAL: one line of the report, after
# checking that both computed the same digest.
line() {
  a=$(count "$work/ours" "$2")
  da=$(cat "$work/digest")
  b=$( if [ -n "$3" ]; then export "$3"; fi; count "$work/rival" "$4" )
  db=$(cat "$work/digest")
  if [ "$da" != "$db" ]; then
    echo "$1: digests differ ($da, $db)" >&2
    exit 1
  fi
  awk -v name="$1" -v a="$a" -v b="$b" 'BEGIN {
    printf "%-40s ours %10.3f instr/B  rival %10.3f instr/B  ratio %.3f\n", name, a, b, a / b }'
}

line "sha256 portable C vs OpenSSL integer" sha256-portable OPENSSL_armcap=0 openssl-sha256
line "sha256 ARMv7 integer vs OpenSSL integer" sha256-armv7 OPENSSL_armcap=0 openssl-sha256
line "sha256 NEON vs OpenSSL NEON" sha256-neon "" openssl-sha256
line "has160 vs librhash" has160 "" rhash-has160

# The package scrambler has no rival: beside our HAS-160, the other pass over
# every byte of a signed restore.
a=$(count "$work/ours" qzcryptimage)
b=$(count "$work/ours" has160)
awk -v a="$a" -v b="$b" 'BEGIN {
  printf "%-40s ours %10.3f instr/B  rival %10.3f instr/B  ratio %.3f\n", "QzCryptImage vs our has160", a, b, a / b }'
