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

printf '%-9s %-10s %12s %12s %7s\n' payload unit 'median ms' 'true ms' ratio
worst=0
for p in short pipeline heredoc; do
  f="$work/$p.json"
  # Every command reads the payload through the same redirection.
  hyperfine --style none --warmup 30 --runs "$runs" --export-json "$work/$p.out.json" \
    -n true "/bin/true < '$f'" \
    -n secret "'$qiv' hook run claude secret < '$f'" \
    -n danger "'$qiv' hook run claude danger < '$f'" > /dev/null 2> "$work/$p.log" || { cat "$work/$p.log" >&2; exit 1; }
  t=$(jq '.results[] | select(.command == "true") | .median' "$work/$p.out.json")
  for u in secret danger; do
    m=$(jq --arg u "$u" '.results[] | select(.command == $u) | .median' "$work/$p.out.json")
    ratio=$(jq -n --argjson m "$m" --argjson t "$t" '$m / $t')
    printf '%-9s %-10s %12.3f %12.3f %6.2fx\n' "$p" "$u" "$(jq -n "$m * 1000")" "$(jq -n "$t * 1000")" "$ratio"
    worst=$(jq -n --argjson a "$worst" --argjson b "$ratio" 'if $a > $b then $a else $b end')
  done
done
if jq -en --argjson w "$worst" '$w <= 1.5' > /dev/null; then
  printf 'worst ratio %.2fx: within the 1.5x target\n' "$worst"
else
  printf 'worst ratio %.2fx: over the 1.5x target\n' "$worst"
fi
