#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: when
# everything is present it prints nothing and changes nothing.
set -euo pipefail

pkgs=(
  build-essential cmake ninja-build pkg-config git clang clang-format lld libclang-rt-14-dev
  libre2-dev nlohmann-json3-dev nettle-dev
  zlib1g-dev libarchive-dev libtomlplusplus-dev curl
  libgtest-dev libgmock-dev libbenchmark-dev
  hyperfine jq python3 python3-yaml ccache
  chromium
)

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The project-template tests run a real npm project; take Debian's Node.js
# only when no node/npm is installed at all (a vendor build may already be).
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}" >&2
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The real host CLIs for the tests that check written host configuration.
# Without them those tests say so and skip.
if command -v npm >/dev/null 2>&1; then
  "$(dirname "$0")/install-test-hosts.sh" || echo "bootstrap: the host CLIs in tests/hosts could not be installed; their tests will skip" >&2
fi
