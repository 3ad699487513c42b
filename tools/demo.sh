#!/bin/sh
# The main job end to end with the uipack tool, in a temporary directory:
# make a key pair, pack and sign a sample file, show and verify the package,
# unpack it with the public key and compare byte for byte; then change one
# byte of the package and show that it is refused and nothing is written.
# Usage: sh tools/demo.sh PATH/TO/uipack. Exits non-zero when a step fails.
set -u

tool=${1:-}
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
    echo "demo: usage: sh tools/demo.sh PATH/TO/uipack (build it first: make build)" >&2
    exit 2
fi
case $tool in
/*) ;;
*) tool=$(pwd)/$tool ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/uipack-demo.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
cd "$work" || exit 1
started=$(date +%s)

step() { printf '\n== %s\n' "$*"; }
die() {
    echo "demo: FAILED: $*" >&2
    exit 1
}

step "sample file"
mkdir -p src out refused keys
i=0
while [ $i -lt 2000 ]; do
    echo "release note $i: the update package keeps every byte of its content"
    i=$((i + 1))
done >src/release-notes.txt
sample=src/release-notes.txt
sample_size=$(wc -c <"$sample" | tr -d ' ')
echo "$sample, $sample_size bytes"

# The smallest key size keeps the demo quick; real keys use the default
# 2048/256.
expires=$(($(date +%Y) + 1))-12-31
step "uipack keygen --bits 1024/160 --expires $expires --dir keys"
"$tool" keygen --bits 1024/160 --expires "$expires" --dir keys || die "keygen"

step "uipack pack $sample notes.uip --key keys/privkey.dat"
"$tool" pack "$sample" notes.uip --key keys/privkey.dat || die "pack"
package_size=$(wc -c <notes.uip | tr -d ' ')
echo "notes.uip, $package_size bytes"

step "uipack info notes.uip --key keys/pubkey.dat"
"$tool" info notes.uip --key keys/pubkey.dat || die "info"

step "uipack verify notes.uip --key keys/pubkey.dat"
"$tool" verify notes.uip --key keys/pubkey.dat || die "verify"

step "uipack unpack notes.uip out/ --key keys/pubkey.dat"
"$tool" unpack notes.uip out/ --key keys/pubkey.dat || die "unpack"
ls -l out

step "compare"
cmp "$sample" out/release-notes.txt || die "the restored file differs from the original"
before=$("$tool" crc32 "$sample" | cut -d' ' -f1) || die "crc32"
after=$("$tool" crc32 out/release-notes.txt | cut -d' ' -f1) || die "crc32"
[ "$before" = "$after" ] || die "CRC-32 $before before, $after after"
echo "identical, CRC-32 $after"

offset=$((package_size / 2))
step "change byte $offset of the package, then unpack it"
cp notes.uip changed.uip
old=$(od -An -tu1 -j "$offset" -N1 changed.uip | tr -d ' ')
new=$(((old + 1) % 256))
# shellcheck disable=SC2059
printf "$(printf '\\%03o' "$new")" | dd of=changed.uip bs=1 seek="$offset" conv=notrunc 2>/dev/null
cmp -s notes.uip changed.uip && die "the byte was not changed"
echo "byte $offset: $old -> $new"
if "$tool" unpack changed.uip refused/ --key keys/pubkey.dat; then
    die "a changed package was unpacked"
fi
[ -z "$(ls -A refused)" ] || die "a refused package left files behind: $(ls -A refused)"
echo "refused, and nothing was written"

step "report"
"$tool" version | sed 's/^/  /'
echo "  keys     1024/160-bit KCDSA, expiring $expires"
echo "  packed   $sample_size bytes into a signed package of $package_size bytes"
echo "  restored out/release-notes.txt, byte for byte the same"
echo "  refused  the package with byte $offset changed, nothing written"
echo "  took     $(($(date +%s) - started)) s"
echo "demo passed"
