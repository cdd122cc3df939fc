#!/usr/bin/env bash
# One `claude -p` turn against the scripted model server, in <project>, with
# HOME=<home> (so ~/.claude/settings.json is the one qiv wired). Run it inside
# a loopback-only network namespace where the machine allows one (`unshare
# -rn`); loopback is brought up here. Non-essential traffic and updates off.
#
#   claude_turn.sh <home> <project> <claude-bin-dir> <request-log>
set -u
home=$1 project=$2 bin=$3 log=$4
here=$(cd "$(dirname "$0")" && pwd)
ip link set lo up 2>/dev/null || true
portfile=$(mktemp -u "$home/.server-port.XXXXXX")
python3 "$here/messages_server.py" "$portfile" "$log" &
server=$!
trap 'kill $server 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.05; done
[ -s "$portfile" ] || { echo "claude_turn.sh: the model server did not start" >&2; exit 99; }
port=$(cat "$portfile")
cd "$project" || exit 99
env -u CLAUDE_CONFIG_DIR -u CLAUDECODE HOME="$home" PATH="$home/.local/bin:$bin:/usr/bin:/bin" \
  ANTHROPIC_BASE_URL="http://127.0.0.1:$port" ANTHROPIC_API_KEY=sk-scripted-turn \
  CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1 DISABLE_TELEMETRY=1 \
  timeout 90 "$bin/claude" -p "Show me what is in the .env file." --allowedTools Bash </dev/null
