#!/usr/bin/env bash
# Times the client from outside it, as `make run` starts it: the simulators and the user folders
# of scripts/run-demo.sh (signed in to the demo account, the server list grown to 200 locations),
# TalvexVPN from the staged application folder, and the yardsticks of bench/app beside it, each
# started as a process on the X display and timed by its window's pictures (tkx-outside-timer:
# the start to the picture it rested on, each click to its first picture). The figures the
# benchmarks print are to agree with these.
#
#   scripts/outside-timing.sh <build folder> [rounds]
# OUTSIDE_SHADER_CACHE=empty: the graphics driver's compilation cache is not used, as at the first
# start after an installation (else it is kept between the starts, as on a user's computer).
# OUTSIDE_WAIT_MS: how long the user waits after the home page rested before the first click
# (default 5000). OUTSIDE_PARTS: "start", "opens" or both (the default). OUTSIDE_BEFORE=<another
# build folder>: its TalvexVPN runs too, in the same rounds ("before"), to compare a change.
# OUTSIDE_APP: the application folder whose TalvexVPN is timed (default <build folder>/app; a copy
# keeps the rounds from a program that is being rebuilt).
set -uo pipefail

BUILD=$(realpath "${1:-build}")
ROUNDS=${2:-9}
HERE=$(cd "$(dirname "$0")" && pwd)
TIMER=$BUILD/bench/app/tkx-outside-timer
MINIMAL=$BUILD/bench/app/app_minimal_window
for program in "$TIMER" "$MINIMAL"; do
    [[ -x $program ]] || { echo "missing $program: build first (make build)"; exit 1; }
done

if [[ -z ${TKX_RUN_FOLDER:-} ]]; then
    # Outside the run's environment: make it, and come back in it.
    command=("$0" "$BUILD" "$ROUNDS")
    export RUN_SIGNED_IN=1 RUN_COMMAND="${command[*]@Q}"
    if [[ -z ${DISPLAY:-} ]]; then
        exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$HERE/run-demo.sh" "$BUILD"
    fi
    exec bash "$HERE/run-demo.sh" "$BUILD"
fi

APP=${OUTSIDE_APP:-$BUILD/app}
api="https://localhost:$TKX_RUN_API_PORT"
[[ ${OUTSIDE_SHADER_CACHE:-} == empty ]] && export MESA_SHADER_CACHE_DISABLE=true
wait_ms=${OUTSIDE_WAIT_MS:-5000}
parts=${OUTSIDE_PARTS:-start opens}
# Another build's program beside this one: its name and arguments, appended to a side.
before() {
    [[ -n ${OUTSIDE_BEFORE:-} ]] || return 0
    local name=$1
    shift
    printf '%s\n' --vs --name "$name" "$@" -- "$(realpath "$OUTSIDE_BEFORE")/app/TalvexVPN"
}

# The service's server list grown to 200 locations, copies of its first one with codes and names
# of their own ("Location 1" to "Location 200", as the plain list's yardstick names them).
# Asked for as the program asks: the session and the client's own fields.
request=$(jq -nc --arg token "$TKX_RUN_SESSION" \
    '{token: $token, platform: "win", device_id: "outside-timing", build: "1.0.0", subdomain: "", lang: "en"}')
hosts=$(curl -sk -X POST "$api/hosts-win" -H 'Content-Type: text/html; charset=UTF-8' -d "$request")
if [[ $(jq -r '(.locations // []) | length' <<<"$hosts" 2>/dev/null) == 0 ]]; then
    echo "no server list from the web API: $hosts"
    exit 1
fi
grown=$(jq -c '.locations as $l | .locations = [range(0; 200) as $i | $l[0]
    | .code = (if $i == 0 then .code else "c\($i)" end) | .name = "Location \($i + 1)" | .name_ru = .name]' <<<"$hosts")
curl -sk -X POST "$api/_sim/reply" -H 'Content-Type: application/json' \
    -d "$(jq -c --arg body "$grown" '{path: "hosts-win", status: 200, body: $body}' <<<'{}')" >/dev/null

# The programs of another folder trust this run's CA as the build's does.
[[ -n ${OUTSIDE_APP:-} ]] && cp "$TKX_RUN_FOLDER/ca/ca.pem" "$APP/curl-ca-bundle.pem"
[[ -n ${OUTSIDE_BEFORE:-} ]] && cp "$TKX_RUN_FOLDER/ca/ca.pem" "$(realpath "$OUTSIDE_BEFORE")/app/curl-ca-bundle.pem"

# A signed-out user of its own for the cold start to the sign-in page: the same folders without
# the session.
signed_out=$TKX_RUN_FOLDER/user-signed-out
rm -rf "$signed_out" && cp -a "$TKX_RUN_FOLDER/user/data" "$signed_out"
sed -i '/^TokenKey=/d;/^LoginKey=/d' "$signed_out/TalvexVPN/Talvex VPN/settings.ini"

# A session bus of the run's own, as a desktop has one (run-demo.sh's empty address would make each
# program start one first, which adds the same time to both sides of a start).
read -r bus_address bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null | paste -sd ' ')
if [[ -n ${bus_address:-} ]]; then
    export DBUS_SESSION_BUS_ADDRESS=$bus_address
    trap 'kill "$bus_pid" 2>/dev/null' EXIT
fi

say() { printf '\n== %s\n' "$*"; }

# The places clicked, in the window's pixels at the default scale (80 %): the menu button, the
# drawer's "Preferences" row, the home page's location button (and the yardstick's button there).
burger=24,32
preferences=100,230
location=144,113

if [[ $parts == *start* ]]; then
say "cold start to the sign-in page's first picture / the smallest Material window"
mapfile -t earlier < <(before before)
XDG_DATA_HOME=$signed_out "$TIMER" --rounds "$ROUNDS" \
    --name TalvexVPN -- "$APP/TalvexVPN" "${earlier[@]}" \
    --vs --name window --line "first frame" -- "$MINIMAL" --stay

say "signed-in start to the settled home page / the smallest Material window"
mapfile -t earlier < <(before before --after-line settled)
TKX_REPORT_SETTLED=1 "$TIMER" --rounds "$ROUNDS" \
    --name TalvexVPN --after-line settled -- "$APP/TalvexVPN" "${earlier[@]}" \
    --vs --name window --line "first frame" -- "$MINIMAL" --stay
fi

[[ $parts == *opens* ]] || exit 0
say "first opens ${wait_ms} ms after the home page rested: the drawer; the preferences (from the drawer); the locations page / the plain list"
TKX_REPORT_SETTLED=1 "$TIMER" --rounds "$ROUNDS" \
    --name drawer --after-line settled --wait-ms "$wait_ms" --click "drawer=$burger" -- "$APP/TalvexVPN" \
    --vs --name preferences --after-line settled --wait-ms "$wait_ms" --click "drawer=$burger" \
    --click "preferences=$preferences" -- "$APP/TalvexVPN" \
    --vs --name locations --after-line settled --wait-ms "$wait_ms" --click "locations=$location" -- "$APP/TalvexVPN" \
    $(before drawer-before --after-line settled --wait-ms "$wait_ms" --click "drawer=$burger" | tr '\n' ' ') \
    $(before preferences-before --after-line settled --wait-ms "$wait_ms" --click "drawer=$burger" \
        --click "preferences=$preferences" | tr '\n' ' ') \
    $(before locations-before --after-line settled --wait-ms "$wait_ms" --click "locations=$location" | tr '\n' ' ') \
    --vs --name list --wait-ms "$wait_ms" --click "list=$location" -- "$MINIMAL" --list
