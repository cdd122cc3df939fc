#!/usr/bin/env bash
# Whole-process cost of the guard hook, which hosts run before every tool
# call: `qiv hook run claude secret|danger` on three typical payloads (a short
# command, a 20-segment pipeline, a 4 KB here-document), measured in the same
# run as /bin/true fed the same payload. Prints each median and
# its ratio to /bin/true; the target is at most 1.5x.
#
#   bash bench/hook.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-300}
qiv=$(cd "$build" && pwd)/qiv
[ -x "$qiv" ] || { echo "bench/hook.sh: $qiv was not built" >&2; exit 1; }
command -v jq >/dev/null || { echo "bench/hook.sh: jq is not installed" >&2; exit 1; }
BUILD_DIR=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo"

payload() {  # name command
  jq -cn --arg cwd "$work/repo" --arg cmd "$2" \
    '{session_id: "bench", cwd: $cwd, hook_event_name: "PreToolUse", tool_name: "Bash",
      tool_input: {command: $cmd, description: "bench"}}' > "$work/$1.json"
}

payload short 'git status --short'

pipeline=$(bench_pipeline20)
payload pipeline "$pipeline"

doc="cat > docs/notes.md <<'EOF'"$'\n'
while [ ${#doc} -lt 4096 ]; do
  doc+="- The reader keeps \$HOME and \`quotes\` as text; line ${#doc} of the notes (see docs/guide.md)."$'\n'
done
doc+="EOF"
payload heredoc "$doc"

# Each payload must be read and let through without a note, or the timing
# would measure an early exit.
for p in short pipeline heredoc; do
  for u in secret danger; do
    said=$("$qiv" hook run claude "$u" < "$work/$p.json" 2>&1) || { echo "bench/hook.sh: $p $u failed: $said" >&2; exit 1; }
    [ -z "$said" ] || { echo "bench/hook.sh: $p $u did not just let the call through: $said" >&2; exit 1; }
  done
done

# Timing: qiv_spawnbench starts every command itself with the payload file
# as stdin (no shell in between, whose start-up would have to be subtracted),
# round-robin over all commands so that changes in the machine's load land on
# each of them alike. The ratio column is against /bin/true in the same run.
cmds=("/bin/true" "$work/short.json" /bin/true -- "qiv version (start-up alone)" "$work/short.json" "$qiv" version)
for p in short pipeline heredoc; do
  for u in secret danger; do
    cmds+=(-- "hook run claude $u, $p" "$work/$p.json" "$qiv" hook run claude "$u")
  done
done
BENCH_RUNS=$runs bench_compare "qiv hook vs /bin/true (target: at most 1.5x)" "${cmds[@]}"
