#!/usr/bin/env bash
# Keeps the machine busy, to see how something behaves when it does not have the cores to itself.
#   busy.sh N               N processes spin, one core's worth each, until Ctrl+C or SIGTERM
#   busy.sh N -- command... runs the command under that load and exits with its status
# The spinners end with the script, however it ends: its own end, Ctrl+C, SIGTERM (which it
# passes on to the command), and even a kill that gives it no chance to clean up, as every
# spinner checks now and then that the script is still there.
# Example: scripts/busy.sh 16 -- make test
# The functions below run from traps.
# shellcheck disable=SC2317
set -euo pipefail

usage() {
  echo "usage: $0 N [-- command [argument...]]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
count=$1
shift
if ! [[ "$count" =~ ^[1-9][0-9]*$ ]]; then usage; fi
if [ $# -gt 0 ]; then
  if [ "$1" != "--" ] || [ $# -lt 2 ]; then usage; fi
  shift
fi

script_pid=$$
spinners=()
command_pid=

stop_spinners() {
  [ ${#spinners[@]} -eq 0 ] && return 0
  kill "${spinners[@]}" 2>/dev/null || true
  wait "${spinners[@]}" 2>/dev/null || true
  spinners=()
}
trap stop_spinners EXIT

# A signal ends the script with the usual status; the command gets it too (Ctrl+C reaches it
# anyway, as it shares the terminal's process group).
on_signal() {
  local signal=$1 status=$2
  trap - INT TERM
  if [ -n "$command_pid" ]; then
    kill -s "$signal" "$command_pid" 2>/dev/null || true
    wait "$command_pid" 2>/dev/null || true
  fi
  exit "$status"
}
trap 'on_signal INT 130' INT
trap 'on_signal TERM 143' TERM

for ((i = 0; i < count; i++)); do
  (
    trap - INT TERM EXIT
    while [ -d "/proc/$script_pid" ]; do
      for ((n = 0; n < 50000; n++)); do :; done
    done
  ) &
  spinners+=($!)
done

if [ $# -eq 0 ]; then
  echo "busy: $count spinning processes; Ctrl+C ends them" >&2
  # Waits without using a core; a trapped signal interrupts the wait.
  wait || true
  exit 0
fi

echo "busy: $count spinning processes while: $*" >&2
# In a subshell, so that the command does not ignore Ctrl+C as a background job would.
(
  trap - INT QUIT TERM EXIT
  exec "$@"
) &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=
exit "$status"
