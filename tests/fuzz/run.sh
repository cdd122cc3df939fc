#!/usr/bin/env bash
# Runs every built fuzz target for a fixed time each, seeded from its corpus
# folder in the source tree, as many at once as there are cores. Fails when
# any target finds a crash, leak or timeout, and prints that target's log.
set -euo pipefail
build=${1:-build-fuzz}
secs=${2:-20}
jobs=${3:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_one() {  # sub name
  local sub=$1 name=$2
  local bin="$build/tests/fuzz/${sub}_${name}" seeds="$here/$sub/${name%_fuzz}_corpus"
  local work
  work=$(mktemp -d)
  local args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  if "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=0 "${args[@]}" \
    > "$logs/$sub.$name.log" 2>&1; then
    rm -f "$logs/$sub.$name.log"
  else
    touch "$logs/$sub.$name.failed"
  fi
  rm -rf "$work"
}

targets=()
for src in "$here"/*/*_fuzz.cpp; do
  sub=$(basename "$(dirname "$src")")
  name=$(basename "$src" .cpp)
  [ -x "$build/tests/fuzz/${sub}_${name}" ] || { echo "fuzz: $build/tests/fuzz/${sub}_${name} was not built" >&2; exit 1; }
  targets+=("$sub $name")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets yet"; exit 0; }

running=0
for t in "${targets[@]}"; do
  read -r sub name <<<"$t"
  echo "fuzz: $sub/$name for ${secs}s"
  run_one "$sub" "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait

failed=0
for f in "$logs"/*.failed; do
  base=${f%.failed}
  echo "fuzz: $(basename "$base") failed; the end of its log:" >&2
  tail -50 "$base.log" >&2
  failed=1
done
[ "$failed" = 0 ] && echo "fuzz: ${#targets[@]} targets ran ${secs}s each, clean"
exit "$failed"
