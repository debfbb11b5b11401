#!/usr/bin/env bash
# Installs the desktop program of a build folder the way a user or a package
# does, and checks the result as a desktop would see it.
#   install: `cmake --install` into a temporary prefix; the desktop entry and
#            the AppStream metadata pass their validators and carry the
#            program's identity; every icon is the size its folder names; the
#            installed program, started by the entry's command under its own
#            display with a home folder reached through a link, opens its
#            profile and shows a window whose class is the entry's
#            StartupWMClass.
#   package: `cpack -G DEB` builds a package holding the same files, with the
#            runtime dependencies dpkg-shlibdeps found.
#
# Usage: install_test.sh BUILD_DIR CASE WORK_DIR
set -u
tree="$1" case_name="$2" work="$3"
app_id=com.brenlox.tidyframe
version=0.2.3
icon_sizes=(16 24 32 48 64 256)

fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do
    [[ -f "$log" ]] && { echo "--- $log"; grep -v '^CONSOLE' "$log" | tail -30; }
  done
  exit 1
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/install-deps.sh installs it)"
  done
}

# png_size FILE: "WIDTHxHEIGHT" from the PNG header.
png_size() {
  local bytes
  bytes=($(od -An -tu1 -j16 -N8 "$1"))
  ((${#bytes[@]} == 8)) || return 1
  echo "$(((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]))x$(((bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]))"
}

# entry_value FILE KEY: the value of KEY in the entry's main group.
entry_value() {
  awk -F= -v key="$2" '/^\[/ { main = ($0 == "[Desktop Entry]") } main && $1 == key { sub(/^[^=]*=/, ""); print; exit }' "$1"
}

# The installed program under its own display and session bus.
if [[ "$case_name" == window-inner ]]; then
  prefix="$work/prefix"
  entry="$prefix/share/applications/$app_id.desktop"
  # A home folder whose parent is a link, as /home -> /var/home is.
  mkdir -p "$work/var/home/ann"
  ln -s var/home "$work/home"
  export HOME="$work/home/ann" PATH="$prefix/bin:$PATH"
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME TIDYFRAME_PROFILE_DIR
  export XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 GTK_A11Y=none ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  exec_line="$(entry_value "$entry" Exec)"
  wm_class="$(entry_value "$entry" StartupWMClass)"
  $exec_line >"$work/program.log" 2>&1 &
  pid=$!
  # The window shown: titled Tidyframe and viewable (GDK's hidden leader
  # window carries the title too).
  shown=""
  for ((i = 0; i < 600; i++)); do
    while read -r id _; do
      xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && shown="$id"
    done < <(xwininfo -root -tree 2>/dev/null | grep -F '"Tidyframe": (')
    [[ -n "$shown" ]] && break
    kill -0 "$pid" 2>/dev/null || fail "the installed program ended"
    sleep 0.1
  done
  [[ -n "$shown" ]] || fail "no window titled Tidyframe was shown"
  line="$(xwininfo -root -tree | grep -F "$shown ")"
  echo "window: $line"
  grep -qF "\"Tidyframe\": (\"$wm_class\" \"$wm_class\")" <<<"$line" ||
    fail "the window's class is not the entry's StartupWMClass $wm_class"
  profile="$work/var/home/ann/.local/share/$app_id"
  [[ -f "$profile/tidyframe.sqlite3" ]] || fail "no profile database under the real home folder"
  [[ "$(stat -c %a "$profile")" == 700 && "$(stat -c %a "$profile/tidyframe.sqlite3")" == 600 ]] ||
    fail "the profile is not private"
  kill -TERM "$pid"
  wait "$pid" || fail "the installed program ended with status $?"
  exit 0
fi

rm -rf "$work" && mkdir -p "$work"
case "$case_name" in
  install)
    need cmake desktop-file-validate appstreamcli xvfb-run dbus-run-session xwininfo od awk
    prefix="$work/prefix"
    cmake --install "$tree" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install failed"
    entry="$prefix/share/applications/$app_id.desktop"
    metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
    [[ -x "$prefix/bin/tidyframe" && ! -L "$prefix/bin/tidyframe" ]] || fail "no program in $prefix/bin"
    desktop-file-validate "$entry" >"$work/validate.log" 2>&1 || fail "desktop-file-validate: $(cat "$work/validate.log")"
    appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
      fail "appstreamcli validate: $(cat "$work/appstream.log")"
    for pair in Type=Application Name=Tidyframe Exec=tidyframe Icon=$app_id Categories=Utility\; \
      StartupWMClass=$app_id X-GNOME-SingleWindow=true; do
      [[ "$(entry_value "$entry" "${pair%%=*}")" == "${pair#*=}" ]] || fail "the entry has no $pair"
    done
    [[ -n "$(entry_value "$entry" Comment)" ]] || fail "the entry has no Comment"
    for fact in "<id>$app_id</id>" "<name>Tidyframe</name>" "<developer_name>brenlox</developer_name>" \
      "<release version=\"$version\"" "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "<summary>"; do
      grep -qF "$fact" "$metainfo" || fail "the metadata lacks $fact"
    done
    for size in "${icon_sizes[@]}"; do
      [[ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png" ]] || fail "no ${size}x${size} icon"
    done
    for icon in "$prefix"/share/icons/hicolor/*/apps/*; do
      folder="$(basename "$(dirname "$(dirname "$icon")")")"
      [[ "$(basename "$icon")" == "$app_id.png" || ("$folder" == scalable && "$(basename "$icon")" == "$app_id.svg") ]] ||
        fail "unexpected icon $icon"
      [[ "$folder" == scalable ]] && continue
      [[ "$(png_size "$icon")" == "$folder" ]] || fail "$icon is $(png_size "$icon"), not $folder"
    done
    timeout -k 5 120 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$tree" window-inner "$work" ||
      fail "the installed program did not run as the desktop starts it"
    ;;
  package)
    need cmake cpack dpkg-deb dpkg-shlibdeps
    [[ -f "$tree/CPackConfig.cmake" ]] || fail "no CPack configuration in $tree"
    (cd "$work" && cpack -G DEB --config "$tree/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
      fail "cpack failed"
    debs=("$work"/out/*.deb)
    ((${#debs[@]} == 1)) && [[ -f "${debs[0]}" ]] || fail "no single package in $work/out"
    deb="${debs[0]}"
    dpkg-deb -c "$deb" >"$work/contents.log" || fail "dpkg-deb -c failed"
    expected=(./usr/bin/tidyframe "./usr/share/applications/$app_id.desktop" "./usr/share/metainfo/$app_id.metainfo.xml")
    for size in "${icon_sizes[@]}"; do expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"); done
    for path in "${expected[@]}"; do
      grep -qE " $(sed 's/[.[\*^$]/\\&/g' <<<"$path")\$" "$work/contents.log" || fail "the package lacks $path"
    done
    [[ "$(dpkg-deb -f "$deb" Package)" == tidyframe && "$(dpkg-deb -f "$deb" Version)" == "$version" ]] ||
      fail "wrong package name or version"
    depends="$(dpkg-deb -f "$deb" Depends)"
    echo "Depends: $depends"
    for library in libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libsqlite3-0 libre2-9 libc6; do
      grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "the package does not depend on $library"
    done
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS: $case_name"
exit 0
