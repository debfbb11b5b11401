#!/usr/bin/env bash
# The start command on two small stand-in projects, with the real start and
# build scripts and a stand-in for the package installer:
#   - with a program: only the `tidyframe` target is built (another target
#     that would fail is left alone), in the release configuration, and the
#     program runs with the script's arguments, its exit status passed on;
#   - without one (the desktop libraries missing): the script ends with its
#     message on standard error and a failure status.
#
# Usage: start_script_test.sh SOURCE_DIR WORK_DIR
set -u
source_dir="$1" work="$2"

fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do [[ -f "$log" ]] && { echo "--- $log"; tail -30 "$log"; }; done
  exit 1
}

# stand_in NAME WITH_PROGRAM: a project root holding the scripts.
stand_in() {
  local root="$work/$1"
  mkdir -p "$root/scripts"
  cp "$source_dir/scripts/start.sh" "$source_dir/scripts/build-program.sh" "$root/scripts/"
  printf '#!/bin/sh\necho checked >"%s/deps.log"\n' "$root" >"$root/scripts/install-deps.sh"
  chmod +x "$root/scripts/install-deps.sh"
  {
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(stand_in C)'
    echo 'add_custom_target(everything_else ALL COMMAND false)'
    if [[ "$2" == yes ]]; then
      echo 'add_executable(tidyframe main.c)'
      echo 'target_compile_definitions(tidyframe PRIVATE BUILD_TYPE="${CMAKE_BUILD_TYPE}")'
      echo 'set_target_properties(tidyframe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})'
    fi
  } >"$root/CMakeLists.txt"
  cat >"$root/main.c" <<'C'
#include <stdio.h>
int main(int argc, char** argv) {
  printf("build=%s\n", BUILD_TYPE);
  for (int i = 1; i < argc; ++i) printf("arg=%s\n", argv[i]);
  return 3;
}
C
}

rm -rf "$work" && mkdir -p "$work"

stand_in with-program yes
"$work/with-program/scripts/start.sh" --background "two words" "" >"$work/start.log" 2>"$work/start-err.log"
status=$?
((status == 3)) || fail "the start command ended with $status, not the program's 3"
[[ -f "$work/with-program/deps.log" ]] || fail "the start command did not install what is missing"
expected=$'build=RelWithDebInfo\narg=--background\narg=two words\narg='
[[ "$(grep -E '^(build|arg)=' "$work/start.log")" == "$expected" ]] ||
  fail "the program did not run in the release configuration with the script's arguments"

stand_in without-program no
"$work/without-program/scripts/start.sh" >"$work/missing.log" 2>"$work/missing-err.log"
status=$?
((status != 0)) || fail "the start command succeeded without a program"
grep -qF "The desktop program was not built: WebKitGTK 4.1, Ayatana AppIndicator, Brotli or npm is missing (see scripts/install-deps.sh)." \
  "$work/missing-err.log" || fail "no message for the missing desktop program"

echo "PASS: start command"
