#!/usr/bin/env bash
# Runs every whole-process benchmark against a release build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
for b in "$here"/*.sh; do
  case "$(basename "$b")" in lib.sh|run.sh) continue ;; esac
  bash "$b" "$build"
done
