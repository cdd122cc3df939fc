# Shared by the whole-process benchmarks. bench_compare runs commands with
# their stdin from a file, round-robin with no shell in between, and prints
# each median beside the first command's (the baseline, /bin/true) from the
# same run.
#
#   bench_compare <title> <name> <stdin-file> <program> [args...] -- <name> <stdin-file> <program> ...
#
# BENCH_RUNS sets the number of rounds (default 300).
bench_compare() {
  local title=$1; shift
  echo "== $title"
  "$BENCH_TOOL" "${BENCH_RUNS:-300}" "$@"
}
: "${BENCH_TOOL:=${BUILD_DIR:-build}/qiv_spawnbench}"
