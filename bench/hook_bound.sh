#!/usr/bin/env bash
# The hook on the largest lines an agent could send: every answer must come
# well inside a host's hook time-out. A 20 KB and a 1 MB line of glob words
# in a folder of 10 000 files (the expansion work is bounded by the line's
# size), the same 1 MB with 160 000 distinct globs, and 1 MB of plain words.
# Prints each median beside /bin/true's from the same run.
#
#   bash bench/hook_bound.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
qiv=$(cd "$build" && pwd)/qiv
[ -x "$qiv" ] || { echo "bench/hook_bound.sh: $qiv was not built" >&2; exit 1; }
command -v python3 >/dev/null || { echo "bench/hook_bound.sh: python3 is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/many"
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
many = os.path.join(work, "many")
for i in range(10000):
    open(os.path.join(many, "f%d" % i), "w").close()
def payload(name, line):
    with open(os.path.join(work, name + ".json"), "w") as f:
        json.dump({"cwd": many, "tool_name": "Bash", "tool_input": {"command": line}}, f)
payload("glob20k", "cat " + " ".join(["f*x"] * 5000))
payload("glob1m", "cat " + " ".join(["f*x"] * 250000))
payload("distinct1m", "cat " + " ".join("f*%d" % i for i in range(160000)))
payload("plain1m", "cat " + " ".join(["fxx"] * 250000))
PY

BUILD_DIR=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
cmds=("/bin/true" "$work/glob20k.json" /bin/true)
for p in glob20k glob1m distinct1m plain1m; do
  cmds+=(-- "hook run claude secret, $p" "$work/$p.json" "$qiv" hook run claude secret)
  cmds+=(-- "hook run claude danger, $p" "$work/$p.json" "$qiv" hook run claude danger)
done
BENCH_RUNS=$runs bench_compare "qiv hook on the largest lines (each well under a second)" "${cmds[@]}"
