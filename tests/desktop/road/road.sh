#!/usr/bin/env bash
# Runs the user's road (road.mjs) against the test shell in a private session
# (its own virtual display and session bus, an isolated profile and private
# folders). Exits 77 (skipped) when a tool it needs is missing.
#
# Usage: road.sh TEST_SHELL WORK_DIR ARTIFACTS_DIR
set -u
shell="$1" work="$2" artifacts="$3"
for tool in node WebKitWebDriver; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
rm -rf "$artifacts" && mkdir -p "$artifacts"
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../private_session.sh" "$work" 230 node "$here/road.mjs" "$shell" "$work" "$artifacts"
