#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# desktop program as the start command builds it (release configuration,
# build/release), whose installation and package are tested; the C++ unit
# tests under AddressSanitizer and UndefinedBehaviorSanitizer; then the page's
# unit tests, its production build and its browser tests. Compiler warnings
# fail the build. The last line is the page tests' summary,
# "N passed, N failed".
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build-program.sh" -DTIDYFRAME_WERROR=ON
build="$root/build/asan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIDYFRAME_SANITIZE=ON -DTIDYFRAME_WERROR=ON \
  -DTIDYFRAME_PACKAGE_TREE="$root/build/release"
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The page: install its pinned packages when missing or older than the lockfile.
ui="$root/ui"
if [[ ! -d "$ui/node_modules" || "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]]; then
  (cd "$ui" && npm ci --no-audit --no-fund)
fi
(cd "$ui" && node test/run-all.mjs)
