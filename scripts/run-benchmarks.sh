#!/usr/bin/env bash
# Runs every benchmark program of a build tree (those named bench_*), one after another.
set -euo pipefail
dir=${1:-build-bench}
XRUN=""
[ -n "${DISPLAY:-}" ] || XRUN="xvfb-run -a"
status=0
while IFS= read -r b; do
  echo "== $(basename "$b")"
  $XRUN "$b" --benchmark_min_time=0.2 || status=1
done < <(find "$dir" -type f -name 'bench_*' -perm -u+x | sort)
exit $status
