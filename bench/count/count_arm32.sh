#!/bin/sh
# Instructions executed by one modular exponentiation on 32-bit ARM, ours
# against OpenSSL's armhf build, counted under qemu-user:
#   qemu-arm -cpu cortex-a15 -singlestep -d nochain,exec -D LOG
# logs one line per executed instruction (-singlestep makes every
# translation block one instruction, nochain logs every execution of it).
# Each count is the difference of a run with 3 exponentiations and a run
# with 1, halved, so start-up, set-up and the Montgomery context are not in
# it. OpenSSL runs its integer code with OPENSSL_armcap=0 and its NEON code
# when the emulated CPU's NEON is left visible.
# Usage: count_arm32.sh BUILD_DIR  (a cross build with UIPACK_BENCH=ON)
set -eu
bin="$1/bench/count_modexp"
[ -x "$bin" ] || { echo "no $bin" >&2; exit 1; }
sysroot=/usr/arm-linux-gnueabihf
libs=$sysroot/lib:/usr/lib/arm-linux-gnueabihf
fifo=$(mktemp -u /tmp/count-arm32-XXXXXX)
mkfifo "$fifo"
trap 'rm -f "$fifo"' EXIT

# count REPS WHO MBITS EBITS [armcap]: instructions of the whole run
count() {
    env_armcap=""
    [ $# -ge 5 ] && env_armcap="-E OPENSSL_armcap=$5"
    # shellcheck disable=SC2086
    qemu-arm -cpu cortex-a15 -L $sysroot -E LD_LIBRARY_PATH=$libs $env_armcap \
        -singlestep -d nochain,exec -D "$fifo" "$bin" "$2" "$3" "$4" "$1" >/dev/null &
    grep -c '^Trace' "$fifo"
    wait
}

per_exp() {
    a=$(count 1 "$@")
    b=$(count 3 "$@")
    echo $(((b - a) / 2))
}

for size in "1024 160" "2048 256"; do
    set -- $size
    ours=$(per_exp ours "$1" "$2")
    int=$(per_exp openssl "$1" "$2" 0)
    neon=$(per_exp openssl "$1" "$2")
    for pair in "OpenSSL integer:$int" "OpenSSL NEON:$neon"; do
        name="BN_ModExp $1/$2 ARM32 vs ${pair%%:*}"
        rival=${pair##*:}
        awk -v n="$name" -v a="$ours" -v b="$rival" \
            'BEGIN { printf "%-48s ours %10d insns  rival %10d insns  ratio %.3f\n", n, a, b, a / b }'
    done
done
