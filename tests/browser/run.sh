#!/usr/bin/env bash
# Runs the diagram page tests in headless Chromium. Exits 77 (reported as
# skipped, never as passed) when the browser or node is not there.
set -u
here=$(cd "$(dirname "$0")" && pwd)
qiv=${1:?usage: run.sh <qiv executable>}
if ! command -v node >/dev/null 2>&1; then
  echo "skipped: node is not installed (scripts/bootstrap.sh installs it)"
  exit 77
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "skipped: /usr/bin/chromium is not installed (scripts/bootstrap.sh installs it)"
  exit 77
fi
if [ ! -f "$here/node_modules/playwright-core/package.json" ]; then
  # The lockfile pins the one package; it carries no browser and runs no install scripts.
  if ! (cd "$here" && npm ci --no-audit --no-fund --ignore-scripts >/dev/null 2>&1); then
    echo "skipped: playwright-core could not be installed from tests/browser/package-lock.json"
    exit 77
  fi
fi
exec node "$here/diagram_page.test.mjs" "$qiv"
