#!/usr/bin/env bash
# What the release and its smoke test need beyond scripts/bootstrap.sh, set up
# idempotently and never from `make install`:
#   scripts/bootstrap-release.sh packages     debootstrap, qemu-user-static, the arm64 cross g++
#   scripts/bootstrap-release.sh sysroot      arm64 static build libraries in a folder of their own
#   scripts/bootstrap-release.sh bullseye     a Debian 11 root to run the executable in
#   scripts/bootstrap-release.sh all          all three
# Each prints the folder it made on its last line (sysroot, bullseye). The
# folders live in $QIV_RELEASE_CACHE (default ~/.cache/qiv-release), so they
# survive `make clean` and fresh test builds. The host's own C library and
# package lists are left alone: the arm64 packages are fetched and unpacked by
# debootstrap into the cache, never installed.
set -euo pipefail

CACHE="${QIV_RELEASE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qiv-release}"
MIRROR="${QIV_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
mkdir -p "$CACHE"

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

packages() {
  local pkgs=(debootstrap qemu-user-static g++-aarch64-linux-gnu curl python3) missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "bootstrap-release: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The arm64 libraries the static link needs (and the headers of the
# header-only ones), from Debian 12's arm64 archive, unpacked into
# $CACHE/sysroot-arm64. debootstrap --foreign only downloads and unpacks;
# nothing arm64 runs and nothing is installed on the host.
sysroot() {
  local out="$CACHE/sysroot-arm64" stage="$CACHE/arm64-debs"
  local want=(libre2-dev nettle-dev libarchive-dev zlib1g-dev nlohmann-json3-dev libtomlplusplus-dev)
  if [ -f "$out/.complete" ]; then
    echo "$out"
    return
  fi
  packages
  rm -rf "$stage" "$out"
  echo "bootstrap-release: fetching arm64 build libraries into $out" >&2
  local include
  include=$(IFS=,; echo "${want[*]}")
  "${sudo_cmd[@]}" debootstrap --foreign --arch=arm64 --variant=minbase --include="$include" \
    bookworm "$stage" "$MIRROR" >"$CACHE/sysroot.log" 2>&1 ||
    { echo "bootstrap-release: debootstrap for arm64 failed (see $CACHE/sysroot.log)" >&2; return 1; }
  mkdir -p "$out"
  local p deb
  for p in "${want[@]}"; do
    deb=$(ls "$stage"/var/cache/apt/archives/"${p}"_*_{arm64,all}.deb 2>/dev/null | head -n1 || true)
    [ -n "$deb" ] || { echo "bootstrap-release: $p was not fetched" >&2; return 1; }
    dpkg-deb -x "$deb" "$out"
  done
  "${sudo_cmd[@]}" rm -rf "$stage"
  touch "$out/.complete"
  echo "$out"
}

# A Debian 11 (glibc 2.31) root with curl, made once.
bullseye() {
  local out="$CACHE/bullseye-amd64"
  if [ -f "$out/.complete" ]; then
    echo "$out"
    return
  fi
  packages
  "${sudo_cmd[@]}" rm -rf "$out"
  echo "bootstrap-release: making a Debian 11 root in $out (once)" >&2
  "${sudo_cmd[@]}" debootstrap --variant=minbase --include=curl,ca-certificates bullseye "$out" "$MIRROR" \
    >"$CACHE/bullseye.log" 2>&1 ||
    { echo "bootstrap-release: debootstrap of Debian 11 failed (see $CACHE/bullseye.log)" >&2; return 1; }
  "${sudo_cmd[@]}" touch "$out/.complete"
  echo "$out"
}

case "${1:-all}" in
  packages) packages ;;
  sysroot) sysroot ;;
  bullseye) bullseye ;;
  all) packages && sysroot && bullseye ;;
  *) echo "usage: $0 [packages|sysroot|bullseye|all]" >&2; exit 2 ;;
esac
