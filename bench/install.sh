#!/usr/bin/env bash
# Whole-process cost of `qiv install` into a temporary HOME, without codex on
# the PATH and without the network (the shipped external-skills list is
# empty): a first install into an empty home, and a re-install that finds
# everything in place. Prints hyperfine's mean and median for each; the
# target for the re-install is under 50 ms wall. On a loaded machine the
# minimum and the CPU time (user + system) say more than the mean.
#
#   bash bench/install.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-30}
qiv=$(cd "$build" && pwd)/qiv
[ -x "$qiv" ] || { echo "bench/install.sh: $qiv was not built" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "bench/install.sh: hyperfine is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/home
# The launcher's folder on PATH keeps the PATH note away; no codex anywhere.
path="$home/.local/bin:/usr/bin:/bin"
if PATH=$path command -v codex >/dev/null; then
  echo "bench/install.sh: codex is on $path; this benchmark measures install without it" >&2
  exit 1
fi
run="env -u CLAUDE_CONFIG_DIR HOME=$home PATH=$path TMPDIR=$work $qiv install"

echo "== qiv install into a temporary HOME (no codex, no network)"
hyperfine -N --runs "$runs" --prepare "rm -rf $home" --export-json "$work/first.json" "$run" >/dev/null
rm -rf "$home"
$run >/dev/null
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/again.json" "$run" >/dev/null
# The re-install must really have found nothing to rewrite.
if [ -d "$home/.qiv-backups" ]; then
  echo "bench/install.sh: the re-install made a backup, so it was not a no-change run" >&2
  exit 1
fi
report() {  # name file
  python3 - "$1" "$2" <<'PY'
import json, sys
r = json.load(open(sys.argv[2]))["results"][0]
print(f"{sys.argv[1]:<22} mean {r['mean']*1000:7.1f} ms   median {r['median']*1000:7.1f} ms   "
      f"min {r['min']*1000:7.1f} ms   cpu {(r['user']+r['system'])*1000:6.1f} ms   ({len(r['times'])} runs)")
PY
}
report "first install" "$work/first.json"
report "no-change re-install" "$work/again.json"
