#!/usr/bin/env bash
# Installs the real host CLIs that the tests check written configuration
# against (tests/hosts, pinned by its package-lock.json). Idempotent: when the
# pinned versions are present it prints nothing and changes nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
hosts="$here/tests/hosts"
want=$(node -e 'console.log(require(process.argv[1]).packages["node_modules/@openai/codex"].version)' "$hosts/package-lock.json")
have=$(node -e 'try{console.log(require(process.argv[1]).version)}catch(e){}' "$hosts/node_modules/@openai/codex/package.json" 2>/dev/null || true)
if [ "$want" = "$have" ] && [ -x "$hosts/node_modules/.bin/codex" ]; then
  exit 0
fi
echo "install-test-hosts: installing @openai/codex $want into tests/hosts" >&2
npm ci --prefix "$hosts" --no-audit --no-fund --loglevel=error >/dev/null
