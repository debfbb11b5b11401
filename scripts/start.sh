#!/usr/bin/env bash
# Installs what is missing, builds Tidyframe and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build/release" -j "$(nproc)"
if [[ -x "$root/build/release/tidyframe" ]]; then
  exec "$root/build/release/tidyframe" "$@"
fi
echo "Built the core library; the desktop program is not part of this build yet."
