#!/usr/bin/env bash
# Includes run one way: a folder of src/ may include its own headers and those of
# the folders listed before it, never one listed after it. A folder missing from
# the list fails too, so each new module takes its place on purpose. The web UI's
# imports (web/src) keep to a layer list of their own, below.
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

# One include or import, of `file` in the folder `from` of `tree`, of `target` in the
# folder `to`, held against the ranks in the array named `ranks`: both folders must
# have a place, and a folder other than its own must rank below it.
check_direction() {
  local -n ranks=$1
  local file=$2 tree=$3 from=$4 to=$5 verb=$6 target=$7 folder
  for folder in "$from" "$to"; do
    if [ -z "${ranks[$folder]+set}" ]; then
      echo "$file: folder $tree/$folder has no place in the layer list of $0" >&2
      status=1
    fi
  done
  if [ "$from" != "$to" ] && [ -n "${ranks[$from]+set}" ] && [ -n "${ranks[$to]+set}" ] &&
    [ "${ranks[$to]}" -ge "${ranks[$from]}" ]; then
    echo "$file: $tree/$from $verb \"$target\" of $tree/$to, which is not below it" >&2
    status=1
  fi
}
while IFS= read -r line; do
  file="${line%%:*}"
  rest="${line#*:}"
  rest="${rest#*:}"
  target="${rest#*\"}"
  target="${target%%\"*}"
  from="${file#"$src"/}"
  from="${from%%/*}"
  if [[ "$target" != */* ]]; then continue; fi
  check_direction rank "$file" src "$from" "${target%%/*}" includes "$target"
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" --include='*.h' --include='*.cpp')

# The web UI's imports run one way too: a module of a folder of web/src may import
# the modules of its own folder and those of the folders on the lines before its
# own, never one of a folder on its own line (those stand beside each other) or
# after it. Tests (*.test.ts, *.test.tsx) may import anything; the page itself never
# imports the test runner or the tests' helpers (web/test), and loads a test-hook
# module only behind the test builds' switch, so the run build holds none.
web="$(cd "${2:-$src/../web/src}" && pwd)"

# Lowest first.
WEB_LAYERS=(
  "api styles"
  "text stores ui"
  "editing projects forms"
  "rail editor sessions"
  "updates dialogs"
  "sidebar"
  "shell"
  "main.tsx"
)

declare -A web_rank
for i in "${!WEB_LAYERS[@]}"; do
  for folder in ${WEB_LAYERS[$i]}; do web_rank[$folder]=$i; done
done

while IFS= read -r line; do
  file="${line%%:*}"
  rest="${line#*:}"
  code="${rest#*:}"
  from_path="${file#"$web"/}"
  from="${from_path%%/*}"
  if [[ "$code" =~ (from|import)[[:space:]]*\(?[[:space:]]*\"([^\"]+)\" ]]; then
    target="${BASH_REMATCH[2]}"
  else
    continue
  fi
  case "$target" in
    vitest | vitest/* | @testing-library/*)
      echo "$file: the page imports the test runner (\"$target\"); only tests may" >&2
      status=1
      continue
      ;;
    .*) ;;
    *) continue ;;
  esac
  resolved="$(realpath -m --relative-to="$web" "$(dirname "$file")/$target")"
  if [[ "$resolved" == ..* ]]; then
    echo "$file: the page imports \"$target\" from outside web/src; only tests may" >&2
    status=1
    continue
  fi
  if [[ "${target##*/}" == testHooks && "${file##*/}" != testHooks.ts ]] &&
    ! [[ "$code" == *__VANTOREL_TEST_HOOKS__*import\(* ]]; then
    echo "$file: the test-hook module \"$target\" is imported without the test builds' switch (if (__VANTOREL_TEST_HOOKS__) ... import(...))" >&2
    status=1
  fi
  check_direction web_rank "$file" web/src "$from" "${resolved%%/*}" imports "$target"
done < <(grep -rnE '(^|[^[:alnum:]_.])(from|import)[[:space:]]*\(?[[:space:]]*"' "$web" --include='*.ts' --include='*.tsx' \
  --exclude='*.test.ts' --exclude='*.test.tsx')

exit $status
