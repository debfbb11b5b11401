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
  # the desktop's trash daemon, through which the trash tests list and
  # restore trashed files with gio
  gvfs
  # a FUSE file system, on which the trash tests trash where renameat2's
  # RENAME_NOREPLACE is refused
  bindfs
  # fuzzing (run by hand) and its runtime
  clang libclang-rt-14-dev
  # headless browser for the page's browser tests
  chromium
  # the desktop program: web view, tray indicator, embedded page decoding,
  # and its display tests (virtual display, session bus, WebDriver, window
  # listing)
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libbrotli-dev
  xvfb xauth dbus-daemon dbus-x11 webkit2gtk-driver x11-utils
  # installing and packaging: the validators of desktop entries and AppStream
  # metadata, and dpkg-shlibdeps for the package's dependencies
  desktop-file-utils appstream dpkg-dev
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

# The page (ui/) is built and tested with the machine's Node.js and npm.
# Debian's own nodejs package is too old for the page's toolchain, so it is
# never installed from here: a missing or older Node.js is reported instead.
node_min_major=20
node_min_minor=19
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "Node.js ${node_min_major}.${node_min_minor} or newer (with npm) is needed to build the page in ui/; install it and run this script again." >&2
  exit 1
fi
node_version="$(node --version)"
node_version="${node_version#v}"
IFS=. read -r node_major node_minor _ <<<"$node_version"
if ((node_major < node_min_major || (node_major == node_min_major && node_minor < node_min_minor))); then
  echo "Node.js ${node_version} is too old: the page in ui/ needs ${node_min_major}.${node_min_minor} or newer." >&2
  exit 1
fi
npm_version="$(npm --version)"
if ((${npm_version%%.*} < 10)); then
  echo "npm ${npm_version} is too old: the page in ui/ needs npm 10 or newer." >&2
  exit 1
fi
