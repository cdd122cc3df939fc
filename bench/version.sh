#!/usr/bin/env bash
# Start-up cost of the bare executable: `qiv version` against /bin/true.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(cd "${1:-build}" && pwd)
. "$here/lib.sh"
bench_compare "qiv version vs /bin/true" \
  "/bin/true" /dev/null /bin/true -- \
  "qiv version" /dev/null "$BUILD_DIR/qiv" version
