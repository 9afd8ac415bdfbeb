#!/usr/bin/env bash
# Includes run one way: a folder of src/ may include its own headers and those of
# the folders listed before it, never one listed after it. A folder missing from
# the list fails too, so each new module takes its place on purpose.
set -euo pipefail
src="$(cd "${1:-$(dirname "$0")/../src}" && pwd)"

# Lowest first.
LAYERS=(
  util
  base
  runtime
  fs
  db
  config
  pty
  watcher
  usage
  vscode_web
  updates
  state
  ipc
  commands
  lib
  platform
  main.cpp
)

declare -A rank
for i in "${!LAYERS[@]}"; do rank[${LAYERS[$i]}]=$i; done

status=0
while IFS= read -r line; do
  file="${line%%:*}"
  rest="${line#*:}"
  rest="${rest#*:}"
  target="${rest#*\"}"
  target="${target%%\"*}"
  from="${file#"$src"/}"
  from="${from%%/*}"
  if [[ "$target" != */* ]]; then continue; fi
  to="${target%%/*}"
  for folder in "$from" "$to"; do
    if [ -z "${rank[$folder]+set}" ]; then
      echo "$file: folder src/$folder has no place in the layer list of $0" >&2
      status=1
    fi
  done
  if [ -n "${rank[$from]+set}" ] && [ -n "${rank[$to]+set}" ] && [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
    echo "$file: src/$from includes \"$target\" of the higher folder src/$to" >&2
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" --include='*.h' --include='*.cpp')

exit $status
