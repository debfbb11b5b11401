#!/usr/bin/env bash
# Builds the desktop program and only it (with the page and the icons it
# embeds) in the release configuration (RelWithDebInfo: optimised, with
# debug information), in build/release. The start command and the test
# command both build it here, so the tests build the program exactly as the
# start command does, and a start after the tests finds it built. Arguments
# are added to CMake's configure step (the test command adds
# -DTIDYFRAME_WERROR=ON, which stays in the folder's cache).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDYFRAME_TESTS=OFF -DTIDYFRAME_BENCH=OFF "$@"
if ! ninja -C "$build" -t query tidyframe >/dev/null 2>&1; then
  echo "The desktop program was not built: WebKitGTK 4.1, Ayatana AppIndicator, Brotli or npm is missing (see scripts/install-deps.sh)." >&2
  exit 1
fi
cmake --build "$build" --target tidyframe -j "$(nproc)"
