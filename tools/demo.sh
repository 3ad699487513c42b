#!/bin/sh
# The main job end to end with the uipack tool, in a temporary directory:
# pack a sample file, show the package, unpack it, compare byte for byte.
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

step() { printf '\n== %s\n' "$*"; }
die() {
    echo "demo: FAILED: $*" >&2
    exit 1
}

step "sample file"
mkdir -p src out
i=0
while [ $i -lt 2000 ]; do
    echo "release note $i: the update package keeps every byte of its content"
    i=$((i + 1))
done >src/release-notes.txt
sample=src/release-notes.txt
sample_size=$(wc -c <"$sample" | tr -d ' ')
echo "$sample, $sample_size bytes"

step "uipack pack $sample notes.uip"
"$tool" pack "$sample" notes.uip || die "pack"
package_size=$(wc -c <notes.uip | tr -d ' ')
echo "notes.uip, $package_size bytes"

step "uipack info notes.uip"
"$tool" info notes.uip || die "info"

step "uipack unpack notes.uip out/"
"$tool" unpack notes.uip out/ || die "unpack"
ls -l out

step "compare"
cmp "$sample" out/release-notes.txt || die "the restored file differs from the original"
before=$("$tool" crc32 "$sample" | cut -d' ' -f1) || die "crc32"
after=$("$tool" crc32 out/release-notes.txt | cut -d' ' -f1) || die "crc32"
[ "$before" = "$after" ] || die "CRC-32 $before before, $after after"
echo "identical, CRC-32 $after"

step "report"
"$tool" version | sed 's/^/  /'
echo "  packed   $sample_size bytes into $package_size bytes"
echo "  restored out/release-notes.txt, byte for byte the same"
echo "demo passed"
