#!/usr/bin/env bash
# Whole-process cost of `qiv statusline claude` with a typical Claude Code
# payload and a signed-in, saved account (so the account lookup runs):
#   1. with no git on PATH: qiv's own cost, against /bin/true;
#   2. inside a dirty repository: against /bin/true and the two git commands
#      the status line runs (a config lookup and a status), each timed alone
#      in the same run;
#   3. with no git on PATH and a 10 MB state file whose account member comes
#      after the per-project entries (heavy users' files reach that size):
#      the first redraw after the file changed, and the ones after it.
# Targets: (1) at most 1.5x /bin/true; (2) at most the two git runs plus (1);
# (3) the later redraws as (1).
# Each case is measured twice: by qiv_spawnbench (stdin from a file, no shell,
# round-robin; its figures give the verdicts) and by hyperfine (see hf below).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(cd "${1:-build}" && pwd)
. "$here/lib.sh"
QIV=$BUILD_DIR/qiv
HYPERFINE=$(command -v hyperfine)
GIT=$(command -v git)
RUNS=${BENCH_RUNS:-300}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/home
mkdir -p "$home/.claude" "$work/nobin" "$work/plain"

# A state file of typical size (per-project entries) signed in as a saved account.
{
  printf '{\n  "numStartups": 214,\n  "oauthAccount": {"accountUuid": "u-1", "emailAddress": "a@example.com"},\n'
  printf '  "userID": "0123456789abcdef",\n  "projects": {\n'
  for i in $(seq 1 60); do
    printf '    "/home/dev/src/project-%d": {"allowedTools": [], "history": [{"display": "fix the build %d"}], "lastCost": 0.%d}' "$i" "$i" "$i"
    [ "$i" -lt 60 ] && printf ',\n' || printf '\n'
  done
  printf '  },\n  "hasAvailableSubscription": true\n}\n'
} > "$home/.claude.json"
printf '{"claudeAiOauth":{"accessToken":"acc","refreshToken":"ref-1","expiresAt":1,"scopes":["user:inference"]}}' \
  > "$home/.claude/.credentials.json"
chmod 600 "$home/.claude/.credentials.json"
HOME=$home PATH=/usr/bin:/bin "$QIV" switch save work > /dev/null
mkdir -p "$work/other"
sed 's/u-1/u-2/; s/a@example.com/b@example.com/' "$home/.claude.json" > "$work/other/.claude.json"
sed 's/ref-1/ref-2/' "$home/.claude/.credentials.json" > "$work/other/.credentials.json"
HOME=$home PATH=/usr/bin:/bin "$QIV" switch import other --from "$work/other" > /dev/null

repo=$work/repo
"$GIT" -c init.defaultBranch=main init -q "$repo"
for i in $(seq 1 200); do echo "line $i" > "$repo/file-$i.txt"; done
"$GIT" -C "$repo" add -A
"$GIT" -C "$repo" -c user.name=b -c user.email=b@example.com -c commit.gpgsign=false commit -q -m init
echo changed >> "$repo/file-7.txt"

payload() {
  local now; now=$(date +%s)
  cat <<EOF
{"session_id":"5f0c6f5e-2b1d-4f7e-9d55-1f2f3a4b5c6d","transcript_path":"$home/.claude/projects/x/5f0c.jsonl",
 "cwd":"$1","model":{"id":"claude-opus-4-1-20250805","display_name":"Opus 4.1"},
 "workspace":{"current_dir":"$1","project_dir":"$1"},"version":"1.0.98","output_style":{"name":"default"},
 "cost":{"total_cost_usd":0.4213,"total_duration_ms":812345,"total_api_duration_ms":123456,"total_lines_added":156,"total_lines_removed":23},
 "exceeds_200k_tokens":false,
 "context_window":{"used_percentage":42.7,"total_input_tokens":85400,"context_window_size":200000},
 "rate_limits":{"five_hour":{"used_percentage":23.5,"resets_at":$((now + 7000))},
                "seven_day":{"used_percentage":61,"resets_at":$((now + 300000))}}}
EOF
}
payload "$work/plain" > "$work/plain.json"
payload "$repo" > "$work/repo.json"

median_of() {  # <hyperfine json> <index>
  jq -r ".results[$2].median * 1000" "$1"
}
# The median that qiv_spawnbench printed for the command whose name holds $2.
med() { echo "$1" | awk -v pat="$2" 'index($0, pat) { for (i = 1; i < NF; i++) if ($i == "median") { print $(i + 1); exit } }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "within target" : "OVER TARGET" }'; }

echo "== statusline claude, no git on PATH (qiv's own cost)"
out=$(HOME=$home PATH=$work/nobin bench_compare "spawnbench, $RUNS rounds" \
  "/bin/true" "$work/plain.json" /bin/true -- \
  "qiv statusline claude" "$work/plain.json" "$QIV" statusline claude)
echo "$out"
sb_true=$(med "$out" "/bin/true")
sb_own=$(med "$out" "qiv statusline claude")

# hyperfine 1.15 cannot feed stdin from a file without a shell, so the
# payload goes in through "/bin/sh -c 'exec ... < file'", and the same shell
# around /bin/true is measured too: qiv's own time is then
# (sh+qiv) - (sh+true) + true, all medians of one run.
hf() {  # <json> <command>...
  "$HYPERFINE" -N --style none --warmup 20 --runs "$RUNS" ${HF_EXTRA:-} --export-json "$1" "${@:2}" > /dev/null 2>&1
}
HOME=$home PATH=$work/nobin hf "$work/own.json" /bin/true \
  "/bin/sh -c 'exec /bin/true < $work/plain.json'" \
  "/bin/sh -c 'exec $QIV statusline claude < $work/plain.json'"
hf_true=$(median_of "$work/own.json" 0)
hf_shtrue=$(median_of "$work/own.json" 1)
hf_own=$(awk -v q="$(median_of "$work/own.json" 2)" -v s="$hf_shtrue" -v t="$hf_true" 'BEGIN { printf "%.3f", q - s + t }')
printf '  hyperfine: /bin/true %.3f ms, sh+true %.3f ms, qiv statusline (sh removed) %.3f ms\n' "$hf_true" "$hf_shtrue" "$hf_own"
r1=$(ratio "$sb_own" "$sb_true")
r1h=$(ratio "$hf_own" "$hf_true")
echo "  own cost: ${r1}x /bin/true (spawnbench), ${r1h}x (hyperfine); target 1.5x: $(verdict "$r1" 1.5)"

echo "== statusline claude inside a dirty repository (200 files)"
# The two git runs the status line makes, with the options that keep a
# repository's own programs (fsmonitor, filters, hooks) from running.
safegit=("$GIT" --no-pager -C "$repo" --no-optional-locks -c core.fsmonitor=false -c core.hooksPath=/dev/null)
risky='^filter\..*\.(clean|process)$|^extensions\.partialclone$|^remote\..*\.promisor$'
statusargs=(--porcelain=v2 --branch --no-ahead-behind --no-renames --ignore-submodules=all)
out=$(HOME=$home bench_compare "spawnbench, $RUNS rounds" \
  "/bin/true" "$work/repo.json" /bin/true -- \
  "git config (the filters to switch off)" /dev/null "${safegit[@]}" config -z --name-only --get-regexp "$risky" -- \
  "git status (branch and changes)" /dev/null "${safegit[@]}" status "${statusargs[@]}" -- \
  "qiv statusline claude (repo)" "$work/repo.json" "$QIV" statusline claude)
echo "$out"
sb_true2=$(med "$out" "/bin/true")
sb_head=$(med "$out" "git config")
sb_status=$(med "$out" "git status")
sb_repo=$(med "$out" "qiv statusline claude (repo)")
budget=$(awk -v h="$sb_head" -v s="$sb_status" -v own="$sb_own" -v t="$sb_true" -v t2="$sb_true2" \
  'BEGIN { printf "%.3f", h + s + own * t2 / t }')
r2=$(ratio "$sb_repo" "$budget")
echo "  in a repository: ${sb_repo} ms against git config + git status + own cost = ${budget} ms: ${r2}x; target 1.0x: $(verdict "$r2" 1.0)"

# git config exits 1 when it finds no filter, which is the usual answer.
HOME=$home HF_EXTRA=--ignore-failure hf "$work/repo-hf.json" /bin/true \
  "/bin/sh -c 'exec /bin/true < $work/repo.json'" \
  "${safegit[*]} config -z --name-only --get-regexp '$risky'" \
  "${safegit[*]} status ${statusargs[*]}" \
  "/bin/sh -c 'exec $QIV statusline claude < $work/repo.json'"
hf_true2=$(median_of "$work/repo-hf.json" 0)
hf_shtrue2=$(median_of "$work/repo-hf.json" 1)
hf_head=$(median_of "$work/repo-hf.json" 2)
hf_status=$(median_of "$work/repo-hf.json" 3)
hf_repo=$(awk -v q="$(median_of "$work/repo-hf.json" 4)" -v s="$hf_shtrue2" -v t="$hf_true2" 'BEGIN { printf "%.3f", q - s + t }')
hbudget=$(awk -v h="$hf_head" -v s="$hf_status" -v own="$hf_own" -v t="$hf_true" -v t2="$hf_true2" \
  'BEGIN { printf "%.3f", h + s + own * t2 / t }')
printf '  hyperfine: git config %.3f ms, git status %.3f ms, qiv statusline (sh removed) %.3f ms against %.3f ms: %sx\n' \
  "$hf_head" "$hf_status" "$hf_repo" "$hbudget" "$(ratio "$hf_repo" "$hbudget")"

echo "== statusline claude, no git on PATH, a 10 MB state file (account member last)"
big=$work/bighome
mkdir -p "$big/.claude"
cp -a "$home/.claude-accounts" "$big/"
cp -a "$home/.claude/.credentials.json" "$big/.claude/"
{
  printf '{\n  "numStartups": 214,\n  "projects": {\n'
  n=0
  # About 10 MB of per-project history, then the account.
  entry=$(printf '{"allowedTools": [], "history": [%s{"display": "last"}], "lastCost": 0.5}' \
    "$(for j in $(seq 1 40); do printf '{"display": "fix the flaky build step %d and rerun the suite", "pastedContents": {}},' "$j"; done)")
  while [ $n -lt 2900 ]; do
    n=$((n + 1))
    printf '    "/home/dev/src/project-%d": %s' "$n" "$entry"
    [ $n -lt 2900 ] && printf ',\n' || printf '\n'
  done
  printf '  },\n  "oauthAccount": {"accountUuid": "u-1", "emailAddress": "a@example.com"},\n'
  printf '  "userID": "0123456789abcdef",\n  "hasAvailableSubscription": true\n}\n'
} > "$big/.claude.json"
printf '  state file: %d bytes\n' "$(stat -c %s "$big/.claude.json")"
HOME=$big PATH=$work/nobin "$QIV" statusline claude < "$work/plain.json" | head -1 | grep -q work ||
  { echo "  the 10 MB state file does not show the account" >&2; exit 1; }
# The redraws after the first read the file unchanged; the first after Claude
# Code rewrote it is timed through a shell that touches the file first, less
# the same shell around /bin/true, all in one round-robin run.
BIG_RUNS=${BENCH_BIG_RUNS:-100}
TOUCH=$(command -v touch)  # PATH holds no git here, and so no touch either
out=$(HOME=$big PATH=$work/nobin bench_compare "spawnbench, $BIG_RUNS rounds" \
  "/bin/true" "$work/plain.json" /bin/true -- \
  "qiv statusline claude (10 MB state, unchanged)" "$work/plain.json" "$QIV" statusline claude -- \
  "sh: touch, /bin/true" "$work/plain.json" /bin/sh -c "$TOUCH $big/.claude.json; exec /bin/true" -- \
  "sh: touch, qiv statusline claude (10 MB state, changed)" "$work/plain.json" \
    /bin/sh -c "$TOUCH $big/.claude.json; exec $QIV statusline claude")
echo "$out"
big_true=$(med "$out" "/bin/true")
big_same=$(med "$out" "10 MB state, unchanged")
big_shtrue=$(med "$out" "sh: touch, /bin/true")
big_changed=$(awk -v q="$(med "$out" "10 MB state, changed")" -v s="$big_shtrue" -v t="$big_true" \
  'BEGIN { printf "%.3f", q - s + t }')
echo "  10 MB state: unchanged ${big_same} ms ($(ratio "$big_same" "$big_true")x /bin/true; typical state file in case 1: ${sb_own} ms), first redraw after a change ${big_changed} ms (touch and sh removed)"
