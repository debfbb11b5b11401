#!/bin/sh
# Fails when the C++ sources under SOURCE_DIR make a path-based rename,
# unlink, remove or trash call. The kernel resolves a path afresh at every
# call, so a call by path after a file was verified may act on whatever a
# swapped-in link leads to; every operation on a user's file acts on a
# name relative to a verified folder descriptor instead (renameat2,
# linkat, unlinkat on descriptors). The few calls on the program's own
# files are listed below with the reason they are safe.
#
# Usage: no_path_file_calls.sh SOURCE_DIR
set -u
dir=${1:?usage: no_path_file_calls.sh SOURCE_DIR}
[ -d "$dir" ] || { echo "no folder $dir" >&2; exit 2; }

# rename(2), unlink(2), remove(3) and the like by path; their C++ and GLib
# forms; the *at calls relative to the working folder instead of a folder
# descriptor.
pattern='(^|[^A-Za-z0-9_.>:])(::)?(rename|renameat|unlink|remove|rmdir)[[:space:]]*\(|std::(filesystem::)?(rename|remove|remove_all)[[:space:]]*\(|(^|[^A-Za-z0-9_])fs::(rename|remove|remove_all)[[:space:]]*\(|g_(file_trash|file_delete|unlink|remove|rename|rmdir)[[:space:]]*\(|(^|[^A-Za-z0-9_])(renameat2|renameat|unlinkat|linkat)[[:space:]]*\([[:space:]]*AT_FDCWD'
# A function of one of those names being declared is no call.
declaration='(void|bool|int|auto|Status)[[:space:]]+(rename|unlink|remove|rmdir)[[:space:]]*\('

# Calls that are allowed, as "file|text the line holds": each touches only
# files the program owns or has just verified by other means.
allowed() {
  case "$1" in
    # The profile's own settings file, written through a private temporary
    # name in the profile folder: never a user's file.
    platform/settings_file.cpp:*rename\(*|platform/settings_file.cpp:*unlink\(*) return 0 ;;
  esac
  return 1
}

found=$(mktemp)
trap 'rm -f "$found"' EXIT
find "$dir" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort | while IFS= read -r file; do
  relative=${file#"$dir"/}
  # Line comments are not code.
  sed -e 's://.*$::' "$file" | grep -nE "$pattern" | grep -vE "$declaration" | while IFS= read -r match; do
    line="$relative:$match"
    allowed "$line" || printf '%s\n' "$line"
  done
done > "$found"
count=$(wc -l < "$found" | tr -d ' ')
cat "$found"
echo "$count path-based file calls"
[ "$count" -eq 0 ]
