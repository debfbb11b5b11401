#!/bin/sh
# Fails when a source under SOURCE_DIR includes a header of a higher layer.
# The layers, lowest first, are
#   platform -> model -> store -> files -> engine -> desktop
# and each may include only its own headers and those of the layers below.
# (The build links each layer only with the layers below it, which catches
# a call that points up; this check also catches an include that uses no
# function, such as a type or a constant.)
#
# Usage: upward_includes.sh SOURCE_DIR
set -u
dir=${1:?usage: upward_includes.sh SOURCE_DIR}
[ -d "$dir" ] || { echo "no folder $dir" >&2; exit 2; }

rank() {
  case "$1" in
    platform) echo 0 ;; model) echo 1 ;; store) echo 2 ;;
    files) echo 3 ;; engine) echo 4 ;; desktop) echo 5 ;;
    *) echo "" ;;
  esac
}

found=$(mktemp)
trap 'rm -f "$found"' EXIT
find "$dir" -type f \( -name '*.cpp' -o -name '*.h' \) | sort | while IFS= read -r file; do
  relative=${file#"$dir"/}
  layer=${relative%%/*}
  own=$(rank "$layer")
  [ -n "$own" ] || continue
  grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$file" | while IFS= read -r match; do
    included=$(printf '%s\n' "$match" | sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/.*/\1/')
    theirs=$(rank "$included")
    [ -n "$theirs" ] || continue
    if [ "$theirs" -gt "$own" ]; then
      printf '%s:%s (%s includes %s)\n' "$relative" "$match" "$layer" "$included"
    fi
  done
done > "$found"
count=$(wc -l < "$found" | tr -d ' ')
cat "$found"
echo "$count upward includes"
[ "$count" -eq 0 ]
