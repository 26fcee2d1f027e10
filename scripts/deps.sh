#!/usr/bin/env bash
# Installs what building and testing need, skipping what is there. clang
# with its libFuzzer runtime (libclang-rt-14-dev) builds the fuzz targets.
set -euo pipefail

PKGS=(cmake ninja-build g++ make pkg-config zlib1g-dev libgtest-dev googletest
      diffutils gzip tzdata rcs libdb1-compat libdb5.3-dev db5.3-util curl python3 strace chromium
      clang libclang-rt-14-dev)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
  else
    echo "missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
fi
