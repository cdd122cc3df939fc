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

# The hook benchmarks' 20-segment line: one command, then 19 filters.
bench_pipeline20() {
  local p='cat src/main.go' i
  for i in $(seq 2 20); do
    case $((i % 5)) in
      0) p+=" | grep -n 'func $i'" ;;
      1) p+=" | sed -e 's/a$i/b/g'" ;;
      2) p+=" | awk '{print \$$((i % 3 + 1))}'" ;;
      3) p+=" | sort -u" ;;
      4) p+=" | tr -d '\\r'" ;;
    esac
  done
  printf '%s' "$p"
}
