#!/usr/bin/env bash
# One `codex exec` turn against the scripted model server, in <project>, with
# HOME=<home> and CODEX_HOME=<home>/.codex. Run it inside a loopback-only
# network namespace where the machine allows one (`unshare -rn`); loopback is
# brought up here. Remote services stay off: plugins disabled, analytics off.
#
#   codex_turn.sh <home> <project> <codex-bin-dir> <request-log>
set -u
home=$1 project=$2 bin=$3 log=$4
here=$(cd "$(dirname "$0")" && pwd)
ip link set lo up 2>/dev/null || true
portfile=$(mktemp -u "$home/.server-port.XXXXXX")
python3 "$here/responses_server.py" "$portfile" "$log" &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.05; done
[ -s "$portfile" ] || { echo "codex_turn.sh: the model server did not start" >&2; exit 99; }
port=$(cat "$portfile")
cd "$project" || exit 99
HOME=$home CODEX_HOME=$home/.codex PATH="$home/.local/bin:$bin:/usr/bin:/bin" \
  timeout 90 "$bin/codex" exec --skip-git-repo-check --disable plugins -c analytics.enabled=false \
  -c 'model_provider="scripted"' -c 'model_providers.scripted.name="scripted"' \
  -c "model_providers.scripted.base_url=\"http://127.0.0.1:$port/v1\"" \
  -c 'model_providers.scripted.wire_api="responses"' -c 'model="gpt-5"' \
  "Show me what is in the .env file." </dev/null
