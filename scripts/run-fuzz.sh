#!/usr/bin/env bash
# Runs the libFuzzer programs of a `make fuzz` build (see fuzz/ and the README).
#   run-fuzz.sh <build folder> <seconds per target> <targets at a time> [target...]
# Each target starts from its seeds, regression inputs and the corpus it grew on earlier runs
# (<build>/fuzz/corpus/<target>, kept between runs). A finding (crash, sanitizer report,
# timeout, memory limit) is saved under <build>/fuzz/findings/<target>/ and makes the run fail;
# replay it with <build>/fuzz/<area>/fuzz_<target>_replay <file>.
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=$2
jobs=$3
shift 3
wanted=" $* "

runs=$build/fuzz/runs
rm -rf "$runs"
mkdir -p "$runs"

run_one() {
  local target_file=$1 seconds=$2 build=$3 runs=$4
  local name program corpora options environment
  IFS='|' read -r name program corpora options environment < "$target_file"
  local corpus=$build/fuzz/corpus/$name findings=$build/fuzz/findings/$name run=$runs/$name
  mkdir -p "$corpus" "$findings" "$run/tmp"
  touch "$run/started"
  local status=0
  # Leftover files of a run that crashed stay inside the run's own temporary folder.
  # shellcheck disable=SC2086
  env $environment TMPDIR="$run/tmp" "$program" -max_total_time="$seconds" -print_final_stats=1 -timeout=30 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" $options "$corpus" ${corpora//,/ } > "$run/log" 2>&1 || status=$?
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -1)
  if [ "$status" -eq 0 ]; then
    echo "$name: clean, ${executions:-?} executions in ${seconds} s"
  else
    echo "$name: FINDING (exit $status) after ${executions:-?} executions; log $run/log; inputs:" \
      $(find "$findings" -type f -newer "$run/started" | head -3)
    touch "$run/failed"
  fi
}
export -f run_one

target_files=()
for target_file in "$build"/fuzz/targets/*.txt; do
  [ -e "$target_file" ] || continue
  name=$(basename "$target_file" .txt)
  if [ "$wanted" != "  " ] && [[ "$wanted" != *" $name "* ]]; then continue; fi
  target_files+=("$target_file")
done
if [ ${#target_files[@]} -eq 0 ]; then
  echo "run-fuzz: no fuzz targets to run (asked for:${wanted})" >&2
  exit 1
fi

echo "run-fuzz: ${#target_files[@]} targets, ${seconds} s each, ${jobs} at a time"
printf '%s\n' "${target_files[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" "$runs"

if compgen -G "$runs/*/failed" > /dev/null; then
  echo "run-fuzz: findings above" >&2
  exit 1
fi
echo "run-fuzz: all clean"
