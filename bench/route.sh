#!/usr/bin/env bash
# Routing of generated architecture grids (10 to 400 boxes, about 1.3 edges
# per box), in process with Google Benchmark. Skipped when the build found no
# Google Benchmark.
set -euo pipefail
BUILD_DIR=$(cd "${1:-build}" && pwd)
bin="$BUILD_DIR/qiv_routebench"
if [ ! -x "$bin" ]; then
  echo "== routing: $bin was not built (no Google Benchmark); skipped"
  exit 0
fi
echo "== routing of generated architecture grids"
"$bin" --benchmark_min_time="${BENCH_MIN_TIME:-0.5}" --benchmark_counters_tabular=true
