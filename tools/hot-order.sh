#!/usr/bin/env bash
# Writes the link order of the hot code: the functions the hook (secret and
# danger, on a 20-segment pipeline), the status line (no git) and `version`
# run, in the order they first run, as section names for the linker's
# --section-ordering-file.
#
#   tools/hot-order.sh <profiling qiv> <out>
set -euo pipefail
qiv=$1 out=$2
. "$(dirname "$0")/../bench/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/plain" "$work/nogit"
rec=$work/record

pipeline=$(bench_pipeline20)
esc=${pipeline//\\/\\\\}
esc=${esc//\"/\\\"}
printf '{"session_id":"order","cwd":"%s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"%s"}}' \
  "$work/plain" "$esc" > "$work/hook.json"
printf '{"session_id":"order","cwd":"%s","model":{"id":"claude-opus-4","display_name":"Opus"},"workspace":{"current_dir":"%s"}}' \
  "$work/plain" "$work/plain" > "$work/status.json"

run() { (cd "$work/plain" && env -i HOME="$work/home" PATH="$work/nogit" QIV_HOT_RECORD="$rec" "$qiv" "$@") >/dev/null 2>&1 || true; }
run hook run claude secret < "$work/hook.json"
run hook run claude danger < "$work/hook.json"
run statusline claude < "$work/status.json"
run version < /dev/null
[ -s "$rec" ] || { echo "hot-order: the profiling run recorded nothing" >&2; exit 1; }

# Address -> symbol, then each symbol once, in first-run order.
nm --defined-only "$qiv" | awk '$2 ~ /^[tTwW]$/ { print $1, $3 }' > "$work/syms"
awk 'NR == FNR { sym[$1] = $2; next }
     { a = sprintf("%016s", $1); gsub(/ /, "0", a); if ((a in sym) && !(sym[a] in done)) { done[sym[a]] = 1; print ".text." sym[a] } }' \
  "$work/syms" "$rec" > "$out.tmp"
mv "$out.tmp" "$out"
echo "hot-order: $(wc -l < "$out") functions in $out" >&2
