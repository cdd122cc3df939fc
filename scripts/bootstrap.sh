#!/usr/bin/env bash
# Installs the Debian packages a step needs. Idempotent: when everything is
# present it prints nothing and changes nothing.
#
#   scripts/bootstrap.sh build   what building the qiv executable needs (make install)
#   scripts/bootstrap.sh test    the build's packages, plus everything the test
#                                suite drives: clang and its sanitizer runtimes,
#                                gtest/benchmark, Chromium, Node and the host CLIs
#   scripts/bootstrap.sh --list <set>   print the packages of a set, one a line
#
# Each set is a function below; a new set is one more function and one more
# word in `sets`. The release's cross-compile tools and roots are set up by
# scripts/bootstrap-release.sh, never by make install (make test installs
# its packages, for the release smoke test).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

sets=(build test)

pkgs_build() {
  echo build-essential cmake ninja-build pkg-config git ccache
  echo libre2-dev nlohmann-json3-dev nettle-dev
  echo zlib1g-dev libarchive-dev libtomlplusplus-dev
  # Not for the build: the program install downloads external skills with.
  echo curl
}

pkgs_test() {
  pkgs_build
  echo clang clang-format lld libclang-rt-14-dev
  echo libgtest-dev libgmock-dev libbenchmark-dev
  echo hyperfine jq python3 python3-yaml
  echo chromium
}

# Steps after the packages, per set.
after_build() { :; }

after_test() {
  # The release smoke test runs the executable in a Debian 11 root and the
  # arm64 build under qemu: their tools come from the release script.
  "$here/bootstrap-release.sh" packages
  # The real host CLIs for the tests that check written host configuration.
  # Without them those tests say so and skip.
  if command -v npm >/dev/null 2>&1; then
    "$here/install-test-hosts.sh" || echo "bootstrap: the host CLIs in tests/hosts could not be installed; their tests will skip" >&2
  fi
}

# Programs a set needs that may come from outside Debian (a vendor Node
# build): the Debian package is taken only when the program is missing.
programs_test() { echo node:nodejs npm:npm; }
programs_build() { :; }

usage() {
  local IFS='|'
  echo "usage: scripts/bootstrap.sh <${sets[*]}> | --list <set>" >&2
  exit 2
}

known() {
  local s
  for s in "${sets[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

list=0
if [ "${1:-}" = "--list" ]; then
  list=1
  shift
fi
[ $# -eq 1 ] || usage
set_name=$1
known "$set_name" || usage

read -r -a pkgs <<<"$("pkgs_$set_name" | tr '\n' ' ')"
if ((list)); then
  printf '%s\n' "${pkgs[@]}"
  exit 0
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
for entry in $("programs_$set_name"); do
  command -v "${entry%%:*}" >/dev/null 2>&1 || missing+=("${entry#*:}")
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}" >&2
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

"after_$set_name"
