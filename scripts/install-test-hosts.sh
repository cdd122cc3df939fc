#!/usr/bin/env bash
# Installs the real host CLIs that the tests check written configuration
# against and drive real turns with (tests/hosts, pinned by its package-lock.json). Idempotent: when the
# pinned versions are present it prints nothing and changes nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
hosts="$here/tests/hosts"
# Every pinned host: its version in the lockfile, the one installed, its command.
pinned() {  # package command
  local want have
  want=$(node -e 'console.log(require(process.argv[1]).packages["node_modules/" + process.argv[2]].version)' "$hosts/package-lock.json" "$1")
  have=$(node -e 'try{console.log(require(process.argv[1]).version)}catch(e){}' "$hosts/node_modules/$1/package.json" 2>/dev/null || true)
  [ "$want" = "$have" ] && [ -x "$hosts/node_modules/.bin/$2" ]
}
if pinned @openai/codex codex && pinned @anthropic-ai/claude-code claude; then
  exit 0
fi
echo "install-test-hosts: installing the pinned host CLIs (tests/hosts/package-lock.json) into tests/hosts" >&2
npm ci --prefix "$hosts" --no-audit --no-fund --loglevel=error >/dev/null
