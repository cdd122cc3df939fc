#!/usr/bin/env bash
# Start-up of the release executable on the paths hosts run most, each as a
# ratio to /bin/true started the same way in the same run: the hook (secret
# and danger) on a 20-segment pipeline, `version`, and `statusline` with no
# git on PATH. Measured on copies of both programs in a fresh folder (a copy
# times differently from the linker's own output file), first with the
# copies in the page cache, then with both evicted before every run (a cold
# start). Target: at most 1.0x /bin/true for each, warm and cold.
#
#   bash bench/release.sh [build-dir] [runs]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-${BENCH_RUNS:-300}}
[ -x "$build/qiv" ] || { echo "bench/release.sh: $build/qiv was not built" >&2; exit 1; }
[ -x "$build/qiv_spawnbench" ] || { echo "bench/release.sh: $build/qiv_spawnbench was not built" >&2; exit 1; }
command -v jq >/dev/null || { echo "bench/release.sh: jq is not installed" >&2; exit 1; }
BUILD_DIR=$build
. "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
trap '/bin/rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home" "$work/plain" "$work/nogit"
cp "$build/qiv" "$work/bin/qiv"
cp /bin/true "$work/bin/true"
qiv=$work/bin/qiv

pipeline=$(bench_pipeline20)
jq -cn --arg cwd "$work/plain" --arg cmd "$pipeline" \
  '{session_id: "bench", cwd: $cwd, hook_event_name: "PreToolUse", tool_name: "Bash",
    tool_input: {command: $cmd, description: "bench"}}' > "$work/pipeline.json"
jq -cn --arg cwd "$work/plain" \
  '{session_id: "bench", cwd: $cwd, model: {id: "claude-opus-4", display_name: "Opus"},
    workspace: {current_dir: $cwd, project_dir: $cwd}, cost: {total_cost_usd: 0.42}}' > "$work/status.json"

# Every path must do its whole work, or the timing would measure an early exit.
for u in secret danger; do
  said=$("$qiv" hook run claude "$u" < "$work/pipeline.json" 2>&1) ||
    { echo "bench/release.sh: hook $u failed: $said" >&2; exit 1; }
  [ -z "$said" ] || { echo "bench/release.sh: hook $u did not just let the call through: $said" >&2; exit 1; }
done
line=$(cd "$work/plain" && HOME=$work/home PATH=$work/nogit "$qiv" statusline claude < "$work/status.json")
[ -n "$line" ] || { echo "bench/release.sh: the status line printed nothing" >&2; exit 1; }

cmds=("/bin/true (copy)" "$work/pipeline.json" "$work/bin/true"
  -- "hook run claude secret, 20 segments" "$work/pipeline.json" "$qiv" hook run claude secret
  -- "hook run claude danger, 20 segments" "$work/pipeline.json" "$qiv" hook run claude danger
  -- "version" /dev/null "$qiv" version
  -- "statusline claude, no git" "$work/status.json" "$qiv" statusline claude)
# spawnbench passes its own environment on: HOME and PATH as for the checks.
cd "$work/plain"
export HOME=$work/home PATH=$work/nogit
echo "== release start-up, warm copies (target: at most 1.0x /bin/true)"
"$build/qiv_spawnbench" "$runs" "${cmds[@]}"
echo "== release start-up, evicted from the page cache before every run (target: at most 1.0x /bin/true)"
SPAWNBENCH_EVICT=1 "$build/qiv_spawnbench" "$((runs / 3 > 30 ? runs / 3 : 30))" "${cmds[@]}"
