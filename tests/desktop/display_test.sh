#!/usr/bin/env bash
# One display test of the desktop program: runs the test shell under its own
# virtual display and session bus, drives it through second launches,
# signals and the tray's D-Bus menu, and checks what it reports on standard
# output. Exits 77 (skipped) when Xvfb or a session bus cannot be started.
#
# Usage: display_test.sh TEST_SHELL CASE WORK_DIR
set -u
shell="$1" case_name="$2" work="$3"

# Runs itself again inside a private session (private_session.sh).
if [[ -z "${TIDYFRAME_PRIVATE_SESSION:-}" ]]; then
  exec "$(dirname "$0")/private_session.sh" "$work" 200 "$0" "$@"
fi

menu_path=/org/ayatana/NotificationItem/tidyframe/Menu
bus_name=com.brenlox.tidyframe
first_pid=""

fail() {
  echo "FAIL: $*"
  echo "--- standard output of the first instance"; cat "$work/out.log" 2>/dev/null | grep -v '^CONSOLE' | tail -40
  echo "--- standard error of the first instance"; grep -v dbus-daemon "$work/err.log" 2>/dev/null | tail -40
  exit 1
}

cleanup() {
  if [[ -n "$first_pid" ]] && kill -0 "$first_pid" 2>/dev/null; then
    kill -CONT "$first_pid" 2>/dev/null
    kill -KILL "$first_pid" 2>/dev/null
  fi
}
trap cleanup EXIT

start_first() {
  "$shell" "$@" >"$work/out.log" 2>"$work/err.log" &
  first_pid=$!
}

# wait_for PATTERN [SECONDS] [COUNT]: until COUNT lines of the first
# instance's output match.
wait_for() {
  local pattern="$1" seconds="${2:-60}" count="${3:-1}" i
  for ((i = 0; i < seconds * 10; i++)); do
    (($(grep -c -- "$pattern" "$work/out.log" 2>/dev/null) >= count)) && return 0
    kill -0 "$first_pid" 2>/dev/null || break
    sleep 0.1
  done
  (($(grep -c -- "$pattern" "$work/out.log" 2>/dev/null) >= count)) && return 0
  fail "no '$pattern' (x$count) within ${seconds}s"
}

# wait_exit SECONDS: the first instance's exit status.
wait_exit() {
  local seconds="$1" i
  for ((i = 0; i < seconds * 10; i++)); do
    kill -0 "$first_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$first_pid" 2>/dev/null && fail "still running after ${seconds}s"
  wait "$first_pid"
  local status=$?
  first_pid=""
  return $status
}

# click LABEL: the tray menu item with that label, through the indicator's
# D-Bus menu.
click() {
  local layout id
  layout="$(gdbus call --session --dest "$bus_name" --object-path "$menu_path" \
    --method com.canonical.dbusmenu.GetLayout 0 -- -1 '[]')" || fail "cannot read the tray menu"
  id="$(grep -oP "\(\K[0-9]+(?=, \{'label': <'\Q$1\E'>)" <<<"$layout")"
  [[ -n "$id" ]] || fail "no tray item '$1' in $layout"
  gdbus call --session --dest "$bus_name" --object-path "$menu_path" \
    --method com.canonical.dbusmenu.Event "$id" clicked '<0>' 0 >/dev/null || fail "cannot click '$1'"
}

second_launch() {
  timeout -k 2 20 "$shell" "$@" >"$work/second.out" 2>"$work/second.err"
}

case "$case_name" in
  background_start)
    start_first a --background b
    wait_for "tidyframe-test: ready"
    sleep 2
    grep -q "window-mapped" "$work/out.log" && fail "the window was shown at a background start"
    kill -TERM "$first_pid"
    wait_exit 30 || fail "SIGTERM did not end the program with status 0"
    ;;
  second_launch)
    start_first --background
    wait_for "tidyframe-test: ready"
    second_launch --background || fail "a second launch with --background ended with $?"
    sleep 1
    grep -q "window-mapped" "$work/out.log" && fail "a second launch with --background showed the window"
    second_launch || fail "a second launch ended with $?"
    wait_for "window-mapped"
    kill -0 "$first_pid" || fail "the first instance ended"
    grep -q "tidyframe-test: ready" "$work/second.out" && fail "the second launch ran setup"
    kill -TERM "$first_pid"
    wait_exit 30 || fail "exit status not 0"
    ;;
  stopped_first_instance)
    start_first --background
    wait_for "tidyframe-test: ready"
    kill -STOP "$first_pid"
    second_launch
    status=$?
    kill -CONT "$first_pid"
    ((status == 0)) || fail "a second launch against a stopped first instance ended with $status"
    kill -TERM "$first_pid"
    wait_exit 30 || fail "exit status not 0"
    ;;
  tray_items)
    start_first --background
    wait_for "tidyframe-test: ready"
    click "Open Tidyframe"
    wait_for "tidyframe-test: tray open"
    wait_for "window-mapped"
    click "Pause / resume watching"
    wait_for "tidyframe-test: tray pause"
    click "Quit Tidyframe (stops rules)"
    wait_for "tidyframe-test: tray quit"
    wait_exit 30 || fail "quit did not end the program with status 0"
    ;;
  close_hides)
    start_first
    wait_for "window-mapped"
    kill -USR2 "$first_pid"
    wait_for "window-unmapped"
    sleep 1
    kill -0 "$first_pid" || fail "closing the window ended the program"
    click "Open Tidyframe"
    wait_for "window-mapped" 30 2
    kill -TERM "$first_pid"
    wait_exit 30 || fail "exit status not 0"
    ;;
  hidden_page_reads_nothing)
    # The page reads snapshots only while the window is shown, and one at
    # once whenever it is shown again.
    start_first --background
    wait_for "tidyframe-test: page-loaded"
    sleep 6  # more than two reading intervals
    grep -q "tidyframe-test: command get_snapshot" "$work/out.log" && fail "a page never shown read a snapshot"
    click "Open Tidyframe"
    wait_for "window-mapped"
    wait_for "tidyframe-test: command get_snapshot" 10
    wait_for "tidyframe-test: command get_snapshot" 10 2
    kill -USR2 "$first_pid"
    wait_for "window-unmapped"
    # A read already under way may still finish; none starts afterwards.
    sleep 1
    hidden_reads=$(grep -c "tidyframe-test: command get_snapshot" "$work/out.log")
    sleep 6
    (($(grep -c "tidyframe-test: command get_snapshot" "$work/out.log") == hidden_reads)) ||
      fail "the hidden page went on reading snapshots"
    click "Open Tidyframe"
    wait_for "tidyframe-test: command get_snapshot" 5 $((hidden_reads + 1))
    kill -TERM "$first_pid"
    wait_exit 30 || fail "exit status not 0"
    ;;
  quit_exit)
    start_first --background
    wait_for "tidyframe-test: ready"
    click "Quit Tidyframe (stops rules)"
    wait_exit 30 || fail "quit did not end the program with status 0"
    ;;
  screenshot)
    TIDYFRAME_TEST_SCREENSHOT="$work/window.png" start_first
    wait_for "tidyframe-test: screenshot " 60
    size=$(stat -c %s "$work/window.png")
    ((size > 10000)) || fail "the screenshot holds only $size bytes"
    grep -q "tidyframe-test: page-problem" "$work/out.log" && fail "the page reported problems"
    kill -TERM "$first_pid"
    wait_exit 30 || fail "exit status not 0"
    ;;
  linked_profile)
    # The profile folder's parent is a link, and the database opens under
    # the real folder, private to its owner.
    mkdir -p "$work/real"
    ln -s real "$work/linked"
    TIDYFRAME_PROFILE_DIR="$work/linked/profile" start_first --background
    wait_for "tidyframe-test: ready"
    [[ -f "$work/real/profile/tidyframe.sqlite3" ]] || fail "no database under the real profile folder"
    [[ "$(stat -c %a "$work/real/profile")" == 700 ]] || fail "the profile folder is not private"
    [[ "$(stat -c %a "$work/real/profile/tidyframe.sqlite3")" == 600 ]] || fail "the database is not private"
    kill -TERM "$first_pid"
    wait_exit 30 || fail "exit status not 0"
    ;;
  second_session)
    # Another session of the same user (its own session bus) starting the
    # program on the same profile: it says so and changes nothing.
    start_first --background
    wait_for "tidyframe-test: ready"
    listing() { find "$TIDYFRAME_PROFILE_DIR" -printf '%p %m %i\n' | sort; }
    before="$(listing)"
    dbus-run-session -- bash -c 'echo $$ >"$1/second.pid"; exec "$2" --background' _ "$work" "$shell" \
      >"$work/second.out" 2>"$work/second.err" &
    session_pid=$!
    message="Tidyframe is already running for this profile in another session."
    for ((i = 0; i < 600; i++)); do
      grep -qF "tidyframe-test: message-dialog $message" "$work/second.out" 2>/dev/null && break
      kill -0 "$session_pid" 2>/dev/null || break
      sleep 0.1
    done
    grep -qF "tidyframe-test: message-dialog $message" "$work/second.out" ||
      { cat "$work/second.out" "$work/second.err"; fail "the second session showed no message"; }
    grep -qxF "Failed to setup app: error encountered during setup hook: $message" "$work/second.err" ||
      fail "no line on the second session's standard error"
    grep -q "tidyframe-test: ready" "$work/second.out" && fail "the second session started its engine"
    kill -0 "$session_pid" 2>/dev/null || fail "the second session ended before its message was dismissed"
    kill -TERM "$(cat "$work/second.pid")"
    wait "$session_pid" && fail "the second session ended with status 0"
    [[ "$(listing)" == "$before" ]] || fail "the second session changed the profile"
    kill -0 "$first_pid" || fail "the first session ended"
    kill -TERM "$first_pid"
    wait_exit 30 || fail "exit status not 0"
    ;;
  bad_profile)
    TIDYFRAME_PROFILE_DIR="relative-profile" start_first
    wait_exit 30 && fail "a relative profile folder did not fail setup"
    grep -qx "Failed to setup app: error encountered during setup hook: The profile directory must be absolute." \
      "$work/err.log" || fail "no setup failure line"
    [[ -e "relative-profile" ]] && fail "a relative profile folder was created"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS: $case_name"
exit 0
