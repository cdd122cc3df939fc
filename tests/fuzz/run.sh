#!/usr/bin/env bash
# Runs every built fuzz target for a fixed time each, seeded from its corpus
# folder in the source tree. Fails on the first crash, leak or timeout.
set -euo pipefail
build=${1:-build-fuzz}
secs=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
found=0
for src in "$here"/*/*_fuzz.cpp; do
  sub=$(basename "$(dirname "$src")")
  name=$(basename "$src" .cpp)
  bin="$build/tests/fuzz/${sub}_${name}"
  [ -x "$bin" ] || { echo "fuzz: $bin was not built" >&2; exit 1; }
  found=1
  seeds="$here/$sub/${name%_fuzz}_corpus"
  work=$(mktemp -d)
  args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "fuzz: $sub/$name for ${secs}s"
  "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=0 "${args[@]}" \
    > "$work.log" 2>&1 || { tail -50 "$work.log"; rm -rf "$work" "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done
[ "$found" = 1 ] || echo "fuzz: no targets yet"
