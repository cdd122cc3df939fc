#!/usr/bin/env bash
# Whole-process cost of the guard hook, which hosts run before every tool
# call: `qiv hook run claude secret|danger` on three typical payloads (a short
# command, a 20-segment pipeline, a 4 KB here-document), measured by hyperfine
# in the same run as /bin/true fed the same payload. Prints each median and
# its ratio to /bin/true; the target is at most 1.5x.
#
#   bash bench/hook.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-300}
qiv=$(cd "$build" && pwd)/qiv
[ -x "$qiv" ] || { echo "bench/hook.sh: $qiv was not built" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "bench/hook.sh: hyperfine is not installed" >&2; exit 1; }
command -v jq >/dev/null || { echo "bench/hook.sh: jq is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo"

payload() {  # name command
  jq -cn --arg cwd "$work/repo" --arg cmd "$2" \
    '{session_id: "bench", cwd: $cwd, hook_event_name: "PreToolUse", tool_name: "Bash",
      tool_input: {command: $cmd, description: "bench"}}' > "$work/$1.json"
}

payload short 'git status --short'

pipeline='cat src/main.go'
for i in $(seq 2 20); do
  case $((i % 5)) in
    0) pipeline+=" | grep -n 'func $i'" ;;
    1) pipeline+=" | sed -e 's/a$i/b/g'" ;;
    2) pipeline+=" | awk '{print \$$((i % 3 + 1))}'" ;;
    3) pipeline+=" | sort -u" ;;
    4) pipeline+=" | tr -d '\\r'" ;;
  esac
done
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

# The commands run in several short rounds, each round taking every command
# in turn, so that a change in the machine's load between batches lands on
# all of them alike. Each median is taken over the runs of every round.
# hyperfine subtracts the cost of starting its shell; every command replaces
# that shell with `exec`, so none of them pays for an extra fork, and stdin
# is the payload file (hyperfine's own stdin would be /dev/null).
cmds=(-n true "exec /bin/true < '$work/short.json'" -n version "exec '$qiv' version < '$work/short.json'")
for p in short pipeline heredoc; do
  for u in secret danger; do
    cmds+=(-n "$p $u" "exec '$qiv' hook run claude $u < '$work/$p.json'")
  done
done
rounds=5
per=$(( (runs + rounds - 1) / rounds ))
for r in $(seq "$rounds"); do
  hyperfine --style none --warmup 10 --runs "$per" --export-json "$work/round$r.json" "${cmds[@]}" \
    > /dev/null 2> "$work/round$r.log" || { cat "$work/round$r.log" >&2; exit 1; }
done
median() {  # command name -> median seconds over all rounds
  jq -s --arg c "$1" '[.[].results[] | select(.command == $c) | .times[]] | sort |
    if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end' "$work"/round*.json
}

t=$(median true)
printf '%-9s %-7s %10s %10s %7s\n' payload unit 'median ms' 'true ms' ratio
worst=0
for p in short pipeline heredoc; do
  for u in secret danger; do
    m=$(median "$p $u")
    ratio=$(jq -n --argjson m "$m" --argjson t "$t" '$m / $t')
    printf '%-9s %-7s %10.3f %10.3f %6.2fx\n' "$p" "$u" "$(jq -n "$m * 1000")" "$(jq -n "$t * 1000")" "$ratio"
    worst=$(jq -n --argjson a "$worst" --argjson b "$ratio" 'if $a > $b then $a else $b end')
  done
done
v=$(median version)
printf '%-17s %10.3f %10.3f %6.2fx  (start-up alone, for reference)\n' "qiv version" "$(jq -n "$v * 1000")" \
  "$(jq -n "$t * 1000")" "$(jq -n --argjson m "$v" --argjson t "$t" '$m / $t')"
if jq -en --argjson w "$worst" '$w <= 1.5' > /dev/null; then
  printf 'worst ratio %.2fx: within the 1.5x target\n' "$worst"
else
  printf 'worst ratio %.2fx: over the 1.5x target\n' "$worst"
fi
