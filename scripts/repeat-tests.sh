#!/usr/bin/env bash
# Runs the suite of a build folder several times on a busy machine and tells, per label, in how
# many of the rounds every test of that label passed: a test that fails now and then shows up
# here, with the output of each failure kept.
#
#   scripts/repeat-tests.sh [options] [label...]
#     label...       the areas to run (ctest labels: rx, vpn, e2e, ...); all when none is named
#     -n ROUNDS      how many times the selection runs (default 5)
#     -b DIR         the build folder (default build)
#     -j JOBS        tests at a time (default: the number of cores)
#     -s SPINNERS    processes spinning beside it (default: three per core; 0 for none)
#     -E REGEX       leaves out the tests whose names match
#
# Each round runs as `make test` does: the tests outside the end-to-end suite first, then the
# end-to-end suite (label e2e) on its own. The spinners (scripts/busy.sh) run from the first round
# to the last. The exit status is 0 when every round passed. What each failed test printed is kept
# in DIR/repeat/round-R/TEST.log; the rounds' JUnit files beside it.
set -euo pipefail

rounds=5
build=build
jobs=$(nproc)
spinners=$((3 * $(nproc)))
exclude=
usage() {
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit "${1:-2}"
}
while getopts "n:b:j:s:E:h" option; do
  case $option in
    n) rounds=$OPTARG ;;
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    s) spinners=$OPTARG ;;
    E) exclude=$OPTARG ;;
    h) usage 0 ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
labels=("$@")
for number in "$rounds" "$jobs" "$spinners"; do
  [[ "$number" =~ ^[0-9]+$ ]] || usage
done
if [ "$rounds" -lt 1 ] || [ "$jobs" -lt 1 ]; then usage; fi

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
out="$build/repeat"
rm -rf "$out"
mkdir -p "$out"

# GUI tests need a display; without one each round runs under a virtual X server.
xrun=()
[ -n "${DISPLAY:-}" ] || xrun=(xvfb-run -a -s "-screen 0 1280x1024x24")

# The selection as two ctest phases: the labels asked for other than e2e, then e2e.
others=() e2e=0
for label in "${labels[@]}"; do
  if [ "$label" = e2e ]; then e2e=1; else others+=("$label"); fi
done
phases=()
if [ ${#labels[@]} -eq 0 ]; then
  phases=("-LE ^e2e$" "-L ^e2e$")
else
  if [ ${#others[@]} -gt 0 ]; then
    regex=$(IFS='|' && echo "^(${others[*]})$")
    phases+=("-L $regex")
  fi
  [ $e2e -eq 0 ] || phases+=("-L ^e2e$")
fi

busy_pid=
stop_busy() {
  if [ -n "$busy_pid" ]; then
    kill "$busy_pid" 2>/dev/null || true
    wait "$busy_pid" 2>/dev/null || true
    busy_pid=
  fi
}
trap stop_busy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ "$spinners" -gt 0 ]; then
  bash "$here/busy.sh" "$spinners" 2>/dev/null &
  busy_pid=$!
fi

echo "repeat: $rounds round(s) of ${labels[*]:-every label}${exclude:+ without /$exclude/}, $jobs at a time," \
  "beside $spinners spinning processes on $(nproc) cores"
for ((round = 1; round <= rounds; round++)); do
  started=$(date +%s)
  for ((p = 0; p < ${#phases[@]}; p++)); do
    # The phase's label option and its regex are two words.
    read -r -a selection <<<"${phases[$p]}"
    (cd "$build" && "${xrun[@]}" ctest -j "$jobs" "${selection[@]}" ${exclude:+-E "$exclude"} \
      --output-junit "$out/round-$round-phase-$p.xml" >"$out/round-$round-phase-$p.txt" 2>&1) || true
  done
  echo "round $round: $(($(date +%s) - started)) s; $(grep -h -o '[0-9]*% tests passed, [0-9]* tests failed' \
    "$out"/round-"$round"-phase-*.txt | paste -sd ';' -)"
done
stop_busy

# The tally: the labels of each test (ctest's own listing), every round's results (JUnit).
(cd "$build" && ctest --show-only=json-v1) >"$out/tests.json"
python3 - "$out" "$rounds" <<'EOF'
import collections, glob, json, os, re, sys
import xml.etree.ElementTree as ET

out, rounds = sys.argv[1], int(sys.argv[2])
labels = {}
for test in json.load(open(os.path.join(out, "tests.json")))["tests"]:
    found = [p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"]
    labels[test["name"]] = found[0] if found else ["(no label)"]

ran = collections.defaultdict(set)  # label -> tests that ran
failed_rounds = collections.defaultdict(set)  # label -> rounds with a failure
failures = collections.Counter()  # test -> rounds it failed
for path in sorted(glob.glob(os.path.join(out, "round-*-phase-*.xml"))):
    round_ = int(re.search(r"round-(\d+)-", path).group(1))
    for case in ET.parse(path).getroot().iter("testcase"):
        name = case.get("name")
        status = case.get("status", "run")
        if status in ("disabled", "notrun") and case.find("skipped") is not None:
            continue
        bad = status == "fail" or case.find("failure") is not None
        for label in labels.get(name, ["(no label)"]):
            ran[label].add(name)
            if bad:
                failed_rounds[label].add(round_)
        if bad:
            failures[name] += 1
            text = case.findtext("system-out") or ""
            folder = os.path.join(out, "round-%d" % round_)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, name + ".log"), "w") as log:
                log.write(text)

print("\n%-12s %6s  %s" % ("label", "tests", "rounds passed"))
for label in sorted(ran):
    passed = rounds - len(failed_rounds[label])
    print("%-12s %6d  %d/%d" % (label, len(ran[label]), passed, rounds))
if failures:
    print("\nfailed (rounds out of %d; their output in %s/round-R/TEST.log):" % (rounds, out))
    for name, count in failures.most_common():
        print("  %-50s %d" % (name, count))
else:
    print("\nevery test passed in every round")
sys.exit(1 if failures else 0)
EOF
