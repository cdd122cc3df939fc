#!/usr/bin/env bash
# The pictures of generated architecture documents (10 to 400 boxes, 30
# seeds each): render count, crossings, overlaps, routes through boxes,
# label faults, bends, length and detours, with `qiv diagram render` and
# Graphviz `dot -Tsvg` timed on the same graphs in one alternating run.
# Graphviz is for this bench only: when it is missing and apt-get can run,
# it is installed here; otherwise the timing is skipped with a message.
set -euo pipefail
BUILD_DIR=$(cd "${1:-build}" && pwd)
bin="$BUILD_DIR/qiv_qualitybench"
if [ ! -x "$bin" ]; then
  echo "== picture quality: $bin was not built; skipped"
  exit 0
fi
if ! command -v dot >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  apt-get install -y --no-install-recommends graphviz >/dev/null 2>&1 || true
fi
echo "== picture quality of generated architecture documents (seeds ${QUALITY_SEEDS:-30})"
if ! command -v dot >/dev/null 2>&1; then
  echo "   (dot not found: install Debian's graphviz for the side-by-side timing; figures without it)"
  exec "$bin" --seeds "${QUALITY_SEEDS:-30}" ${QUALITY_SIZES:+--sizes "$QUALITY_SIZES"}
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy, so the figure is of this file and not of a rebuild under way.
cp "$BUILD_DIR/qiv" "$work/qiv"
"$bin" --seeds "${QUALITY_SEEDS:-30}" ${QUALITY_SIZES:+--sizes "$QUALITY_SIZES"} \
  --dir "$work" --qiv "$work/qiv" --dot "$(command -v dot)"
