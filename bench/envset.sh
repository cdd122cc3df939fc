#!/usr/bin/env bash
# Cost of `qiv env set` with many KEY=VALUE pairs on a file that already
# holds half of the keys: every pair is checked against the others for a key
# given twice, and each line of the file against the pairs, so both sizes
# should cost about their number of pairs, not its square.
#   bench/envset.sh [build-dir]    (BENCH_PAIRS sets the sizes, default "20000 120000")
set -euo pipefail
BUILD_DIR=$(cd "${1:-build}" && pwd)
QIV=$BUILD_DIR/qiv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Room for 120 000 arguments on one command line.
ulimit -s 65536 2> /dev/null || true

for n in ${BENCH_PAIRS:-20000 120000}; do
  args=()
  : > "$work/.env"
  for ((i = 0; i < n; i++)); do
    args+=("K$i=v$i")
    if ((i % 2 == 0)); then echo "K$i=old" >> "$work/.env"; fi
  done
  cp "$work/.env" "$work/.env.orig"
  best=""
  for run in 1 2 3; do
    cp "$work/.env.orig" "$work/.env"
    rm -f "$work"/.env.qiv-bak-*
    s=$(date +%s%N)
    "$QIV" env set "$work/.env" "${args[@]}" > /dev/null 2>&1
    t=$(( ($(date +%s%N) - s) / 1000000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  printf '  %6d pairs: best of 3 runs %6d ms\n' "$n" "$best"
done
