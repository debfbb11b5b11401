#!/usr/bin/env bash
# Runs the user's road (road.mjs) against the test shell under its own
# virtual display and session bus, with an isolated profile and private
# folders. Exits 77 (skipped) when a tool it needs is missing.
#
# Usage: road.sh TEST_SHELL WORK_DIR ARTIFACTS_DIR
set -u
shell="$1" work="$2" artifacts="$3"

if [[ -z "${TIDYFRAME_ROAD_INNER:-}" ]]; then
  for tool in xvfb-run Xvfb dbus-run-session gdbus timeout node WebKitWebDriver; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  rm -rf "$work" "$artifacts" && mkdir -p "$work" "$artifacts"
  TIDYFRAME_ROAD_INNER=1 timeout -k 5 230 \
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$@"
  exit $?
fi

# Inside: a private display and bus; private folders for everything else.
export TIDYFRAME_PROFILE_DIR="$work/profile"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# GTK and WebKit keep memory until exit on purpose; leaks are not checked here.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
exec node "$(dirname "$0")/road.mjs" "$shell" "$work" "$artifacts"
