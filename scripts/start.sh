#!/usr/bin/env bash
# Installs what is missing, builds the desktop program in the release
# configuration and starts it with this script's arguments
# (./scripts/start.sh --background starts it hidden in the tray).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build-program.sh"
exec "$root/build/release/tidyframe" "$@"
