#!/usr/bin/env bash
# Runs a command under its own virtual display and session bus, with the
# profile, the XDG folders and the runtime folder inside WORK_DIR (emptied
# first), ending it after SECONDS. Exits 77 (skipped) when a tool it needs is
# missing. The command sees TIDYFRAME_PRIVATE_SESSION set.
#
# Usage: private_session.sh WORK_DIR SECONDS COMMAND [ARG...]
set -u
work="$1" seconds="$2"
shift 2

if [[ -z "${TIDYFRAME_PRIVATE_SESSION:-}" ]]; then
  for tool in xvfb-run Xvfb dbus-run-session gdbus timeout; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  rm -rf "$work" && mkdir -p "$work"
  TIDYFRAME_PRIVATE_SESSION=1 timeout -k 5 "$seconds" \
    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$work" "$seconds" "$@"
  exit $?
fi

# Inside: a private display and bus; private folders for everything else.
export TIDYFRAME_PROFILE_DIR="$work/profile"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 GTK_A11Y=none
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# GTK and WebKit keep memory until exit on purpose; leaks are not checked here.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
exec "$@"
