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
echo "The desktop program was not built: WebKitGTK 4.1, Ayatana AppIndicator, Brotli or npm is missing (see scripts/install-deps.sh)." >&2
exit 1
