#!/bin/sh
# Runs every fuzz_* harness in $1 for $2 seconds from its seed corpus in
# fuzz/corpus/<name>/; fails on the first crash, leak, timeout or report.
set -e
dir=$1
seconds=${2:-60}
here=$(dirname "$0")
found=0
for h in "$dir"/fuzz_*; do
  [ -x "$h" ] || continue
  found=1
  name=$(basename "$h" | sed 's/^fuzz_//')
  work=$(mktemp -d)
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$work/"
  echo "== fuzz $name for ${seconds}s"
  "$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/" "$work" 2>"$work.log" || { tail -n 60 "$work.log"; exit 1; }
  grep -E '^(stat::number_of_executed_units|#[0-9]+ *DONE)' "$work.log" || true
  rm -rf "$work" "$work.log"
done
[ $found = 1 ] || echo "no fuzz harnesses built"
