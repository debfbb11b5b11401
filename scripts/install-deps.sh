#!/usr/bin/env bash
# Installs every Debian 12 package Tidyframe needs to build, run and test.
# Idempotent: packages already present are left alone, and apt-get is not
# called at all when nothing is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config
  # libraries of the core
  googletest libgtest-dev libgmock-dev
  libicu-dev libre2-dev libssl-dev libsqlite3-dev sqlite3 libglib2.0-dev
  # fuzzing (run by hand) and its runtime
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
