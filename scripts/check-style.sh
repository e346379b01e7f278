#!/usr/bin/env bash
# Keeps the tree's style: the C++ files as clang-format writes them (.clang-format at the
# root), every QML file accepted by qmllint, and the include lines by scripts/check-includes.py.
#
#   scripts/check-style.sh [source-dir]         lists what differs; exit status 1 if anything does
#   scripts/check-style.sh --fix [source-dir]   rewrites the C++ files and include spellings first
set -uo pipefail

fix=0
if [ "${1:-}" = "--fix" ]; then fix=1; shift; fi
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root" || exit 2
# The suite may run as another user than the clone's owner: git (here and in the include
# check) is told that this tree is the one to read.
export GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0="$root"

clang_format=$(command -v clang-format || true)
qmllint=/usr/lib/qt5/bin/qmllint
python3=/usr/bin/python3
for tool in "$clang_format" "$qmllint" "$python3"; do
  if [ -z "$tool" ] || [ ! -x "$tool" ]; then
    echo "check-style: missing tool ${tool:-clang-format} (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done

# The files of the tree: what git tracks, or (outside a clone) what lies outside build folders.
list() {
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" ls-files -z -- "$@"
  else
    local args=()
    for pattern in "$@"; do args+=(-o -name "$pattern"); done
    find . -path './build*' -prune -o -path './.git' -prune -o -type f \( -false "${args[@]}" \) -print0
  fi
}

status=0
if [ $fix -eq 1 ]; then
  list '*.cpp' '*.h' | xargs -0 -r -n 64 -P 4 "$clang_format" -i
  "$python3" scripts/check-includes.py --fix >/dev/null
fi

unformatted=$(list '*.cpp' '*.h' | xargs -0 -r -n 64 -P 4 "$clang_format" --dry-run 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
  echo "check-style: not as clang-format writes them (scripts/check-style.sh --fix rewrites them):"
  printf '  %s\n' $unformatted
  status=1
fi

if ! qml_out=$(list '*.qml' | xargs -0 -r "$qmllint" 2>&1) || [ -n "$qml_out" ]; then
  echo "check-style: qmllint:"
  echo "$qml_out"
  status=1
fi

if ! "$python3" scripts/check-includes.py; then status=1; fi

[ $status -eq 0 ] && echo "check-style: clean"
exit $status
