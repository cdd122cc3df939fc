#!/usr/bin/env bash
# Installs the real host CLIs that the tests drive and check written
# configuration against (tests/hosts, pinned by its package-lock.json).
# Idempotent: when the pinned versions are present and run, it prints nothing
# and changes nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
hosts="$here/tests/hosts"

# name of the package, then the program it puts in node_modules/.bin
pinned=("@openai/codex codex" "@anthropic-ai/claude-code claude")

current() {
  local pkg bin want have
  for entry in "${pinned[@]}"; do
    read -r pkg bin <<<"$entry"
    want=$(node -e 'console.log(require(process.argv[1]).packages["node_modules/" + process.argv[2]].version)' "$hosts/package-lock.json" "$pkg")
    have=$(node -e 'try{console.log(require(process.argv[1]).version)}catch(e){}' "$hosts/node_modules/$pkg/package.json" 2>/dev/null || true)
    [ "$want" = "$have" ] && [ -x "$hosts/node_modules/.bin/$bin" ] || return 1
  done
}

# Claude Code's package swaps its native program in from a postinstall step;
# an npm that holds install scripts back leaves a stub that cannot run, so
# the step is run here when the program does not answer.
claude_runs() {
  local home rc=0
  home=$(mktemp -d)
  HOME="$home" timeout 30 "$hosts/node_modules/.bin/claude" --version >/dev/null 2>&1 || rc=$?
  rm -rf "$home"
  return "$rc"
}

if current && claude_runs; then
  exit 0
fi
if ! current; then
  echo "install-test-hosts: installing the pinned host CLIs into tests/hosts" >&2
  npm ci --prefix "$hosts" --no-audit --no-fund --loglevel=error >/dev/null
fi
if ! claude_runs; then
  (cd "$hosts/node_modules/@anthropic-ai/claude-code" && node install.cjs >/dev/null)
  claude_runs || { echo "install-test-hosts: claude from tests/hosts does not run" >&2; exit 1; }
fi
