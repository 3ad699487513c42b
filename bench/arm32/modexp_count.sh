#!/bin/sh
# Instructions executed by one modular exponentiation on 32-bit ARM, ours
# against OpenSSL's armhf build, counted under qemu-arm -cpu cortex-a15:
# -singlestep -d nochain,exec logs one line per executed instruction. Each
# count is a run with 3 exponentiations less a run with 1, halved, so
# loading, start-up and the Montgomery set-up cancel out. OpenSSL runs its
# integer code with OPENSSL_armcap=0 and its NEON code with the emulated
# CPU's NEON visible. Prints "case, ours, rival, ratio" like the other
# benchmarks (below 1: ours executes fewer).
#   sh bench/arm32/modexp_count.sh BUILD_DIR    (BUILD_DIR: the ARM32 cross build)
# Needs the cross compiler, qemu-user and libssl-dev:armhf.
set -eu
build=${1:-build/arm32}
src=$(cd "$(dirname "$0")" && pwd)
. "$src/common.sh"

compile "$src/modexp_count.cpp" "$work/modexp_count" -lcrypto -lz -lpthread

# count REPS WHO MBITS EBITS [ARMCAP]: instructions of the whole run; the
# checksum of the result goes to $work/result.
count() {
  reps=$1 who=$2 mbits=$3 ebits=$4
  cap=""
  [ $# -ge 5 ] && cap="-E OPENSSL_armcap=$5"
  run="qemu-arm -cpu cortex-a15 -L $sysroot -E LD_LIBRARY_PATH=$libs $cap -singlestep -d nochain,exec"
  { $run -D /dev/fd/3 "$work/modexp_count" "$who" "$mbits" "$ebits" "$reps" \
      3>&1 >"$work/result" 2>/dev/null; } | grep -c '^Trace'
}

per_exp() {
  a=$(count 1 "$@")
  b=$(count 3 "$@")
  echo $(((b - a) / 2))
}

for size in "1024 160" "2048 256"; do
  set -- $size
  ours=$(per_exp ours "$1" "$2")
  want=$(cat "$work/result")
  for rival in "OpenSSL integer:0" "OpenSSL NEON:"; do
    cap=${rival##*:}
    if [ -n "$cap" ]; then theirs=$(per_exp openssl "$1" "$2" "$cap"); else theirs=$(per_exp openssl "$1" "$2"); fi
    if [ "$(cat "$work/result")" != "$want" ]; then
      echo "BN_ModExp $1/$2: results differ" >&2
      exit 1
    fi
    awk -v name="BN_ModExp $1/$2 ARM32 vs ${rival%%:*}" -v a="$ours" -v b="$theirs" 'BEGIN {
      printf "%-48s ours %10d instr  rival %10d instr  ratio %.3f\n", name, a, b, a / b }'
  done
done
