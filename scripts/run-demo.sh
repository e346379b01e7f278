#!/usr/bin/env bash
# `make run`: the whole client on this machine. Starts the simulators of the daemon, of the
# web API with its resolvers, and of the push services on 127.0.0.1, under this run's own
# user folders and emulated-system root (<build>/run), then TalvexVPN from the staged
# application folder on its sign-in page. Without a display it runs under a virtual X server,
# saves a picture of the screen every few seconds and, as nobody can type there, signs in to
# the demo account on the page by itself. Ctrl+C ends all it started.
#
#   scripts/run-demo.sh <build folder>
# RUN_SIGNED_IN=1 starts signed in to the demo account with a stored session (the demo
# account is printed either way); RUN_THEME=light or dark sets the palette (else the system's).
# RUN_COMMAND runs a command in TalvexVPN's place, in the environment made for it, with the run's
# folder, the web API's port and the session in TKX_RUN_FOLDER, TKX_RUN_API_PORT and
# TKX_RUN_SESSION (scripts/outside-timing.sh times the client from outside that way).
set -uo pipefail
# The run's files (the programs' output, the demo CA's key, the simulators' logs) are the
# user's alone.
umask 077

BUILD=$(realpath "${1:-build}")
APP=$BUILD/app
SIM=$BUILD/sim
RUN=$BUILD/run
SIGNED_IN=${RUN_SIGNED_IN:-0}

say() { printf '[make run] %s\n' "$*"; }
fail() { say "$*"; exit 1; }

for program in "$APP/TalvexVPN" "$APP/tkxfb" "$APP/tkxrestarter" "$SIM/tkxd-sim" "$SIM/tkxfb-sim" \
               "$BUILD/tools/sim/web/tkx-websim" "$SIM/tkx-screenshot"; do
    [[ -x $program ]] || fail "missing $program: build first (make run builds it)"
done

pids=()
cleanup() {
    trap - EXIT INT TERM
    say "stopping"
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    # A relaunched program (after a restart) and the receivers it started end with it.
    [[ -f $RUN/winshim/tkxrestarter.log.pid ]] && kill -TERM "$(cat "$RUN/winshim/tkxrestarter.log.pid")" 2>/dev/null
    for _ in $(seq 50); do
        local alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        ((alive)) || break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    for pid in $(pgrep -f -- "--settingsIni=$RUN/" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null; done
    say "logs are in $RUN/logs"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to 20 s for `text` in the file.
await() {
    local file=$1 text=$2
    for _ in $(seq 200); do
        grep -q -- "$text" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "no \"$text\" in $file: $(cat "$file" 2>/dev/null)"
}

rm -rf "$RUN"
mkdir -p "$RUN"/{ca,logs,pictures,winshim,user/data,user/config,user/cache,user/runtime}
chmod 700 "$RUN/user/runtime"

# This run's CA and a certificate for the loopback names the simulators answer on.
(
    cd "$RUN/ca" || exit 1
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 7 \
        -subj "/CN=TalvexVPN demo CA" -keyout ca.key -out ca.pem \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
        -keyout server.key -out server.csr
    printf 'subjectAltName=DNS:localhost,DNS:tkx.test,DNS:*.tkx.test,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 7 -extfile server.ext -out server.pem
) >"$RUN/logs/ca.log" 2>&1 || fail "cannot make the demo CA: $(cat "$RUN/logs/ca.log")"
CA=$RUN/ca/ca.pem
CERT=$RUN/ca/server.pem
KEY=$RUN/ca/server.key

# The application folder: the CA as the program's bundle (the build staged the country lists).
cp "$CA" "$APP/curl-ca-bundle.pem"

# A user of its own for everything started from here on.
export XDG_DATA_HOME=$RUN/user/data XDG_CONFIG_HOME=$RUN/user/config XDG_CACHE_HOME=$RUN/user/cache
export XDG_RUNTIME_DIR=$RUN/user/runtime WINSHIM_ROOT=$RUN/winshim
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-}

"$SIM/tkxd-sim" --firewall-programs "$APP" >"$RUN/logs/tkxd-sim.log" 2>&1 &
pids+=($!)
await "$RUN/logs/tkxd-sim.log" "tkxd-sim ready"

passphrase=$(sed -n 's/^TKX_WEB_TEST_PAYLOAD_PASSPHRASE:INTERNAL=//p' "$BUILD/CMakeCache.txt")
session=$(openssl rand -hex 16)
websim_args=(--cert "$CERT" --key "$KEY" --domain localhost --dns-record localhost=127.0.0.1
             --passphrase "$passphrase" --demo-email demo@tkx.test --exit-with-parent 1)
((SIGNED_IN)) && websim_args+=(--demo-session "$session")
"$BUILD/tools/sim/web/tkx-websim" "${websim_args[@]}" >"$RUN/logs/tkx-websim.log" 2>&1 &
pids+=($!)
await "$RUN/logs/tkx-websim.log" "websim demo account:"
read -r api doh dot dns < <(sed -n 's/^websim api=\([0-9]*\) doh=\([0-9]*\) dot=\([0-9]*\) dns=\([0-9]*\)$/\1 \2 \3 \4/p' "$RUN/logs/tkx-websim.log")
read -r email password < <(sed -n 's/^websim demo account: \(.*\) \(.*\)$/\1 \2/p' "$RUN/logs/tkx-websim.log")

# The push services read their commands from a pipe that stays open for the whole run.
mkfifo "$RUN/push-commands"
exec 3<>"$RUN/push-commands"
"$SIM/tkxfb-sim" --cert "$CERT" --key "$KEY" <&3 >"$RUN/logs/tkxfb-sim.log" 2>&1 &
pids+=($!)
await "$RUN/logs/tkxfb-sim.log" "mcs port"
https_port=$(sed -n 's/^https port //p' "$RUN/logs/tkxfb-sim.log")
mcs_port=$(sed -n 's/^mcs port //p' "$RUN/logs/tkxfb-sim.log")

export TKX_SIM_DOH_PORT=$doh TKX_SIM_DOT_PORT=$dot TKX_SIM_DNS_PORT=$dns
export TKXFB_PUSH_HTTPS_PORT=$https_port TKXFB_PUSH_MCS_PORT=$mcs_port TKXFB_PUSH_CA_BUNDLE=$CA
# The emulated machine trusts this run's CA, as the update library's checks need.
export WINSHIM_TRUSTED_ROOTS=$CA
export TKX_RESTARTER_RELAUNCH=1

settings_dir="$XDG_DATA_HOME/TalvexVPN/Talvex VPN"
mkdir -p "$settings_dir"
printf '[General]\n' >"$settings_dir/settings.ini"
# The sign-in the program stored at its last run, for the session the web API knows.
((SIGNED_IN)) && printf 'TokenKey=%s\nLoginKey=%s\n' "$session" "$email" >>"$settings_dir/settings.ini"
case ${RUN_THEME:-} in
    light) printf 'currentThemeIndex=1\n' >>"$settings_dir/settings.ini" ;;
    dark) printf 'currentThemeIndex=2\n' >>"$settings_dir/settings.ini" ;;
esac

if [[ -z ${DISPLAY:-} ]]; then
    mkfifo "$RUN/display-number"
    exec 4<>"$RUN/display-number"
    Xvfb -displayfd 4 -screen 0 800x700x24 -nolisten tcp >"$RUN/logs/xvfb.log" 2>&1 &
    pids+=($!)
    read -r -t 20 display <&4 || fail "the virtual X server did not start: $(cat "$RUN/logs/xvfb.log")"
    export DISPLAY=:$display
    "$SIM/tkx-screenshot" "$RUN/pictures" 5 >"$RUN/logs/screenshot.log" 2>&1 &
    pids+=($!)
    say "no display: running under a virtual X server ($DISPLAY); a picture of the screen every 5 s in $RUN/pictures (latest.png)"
    ((SIGNED_IN)) || export TKX_DEMO_SIGN_IN="$email $password"
fi

say "web API https://localhost:$api (resolvers DoH $doh, DoT $dot, DNS $dns); daemon, push services on 127.0.0.1"
say "demo account: $email  password: $password"
if ((SIGNED_IN)); then
    say "TalvexVPN starts signed in to it"
elif [[ -n ${TKX_DEMO_SIGN_IN:-} ]]; then
    say "TalvexVPN starts on its sign-in page and signs in to it there after six seconds"
else
    say "TalvexVPN starts on its sign-in page (RUN_SIGNED_IN=1 starts signed in)"
fi
say "send a push: echo 'push {\"data\":{\"event\":\"textMessage\",\"title\":\"Hi\",\"text\":\"there\"}}' > $RUN/push-commands"
say "the program's log: $XDG_DATA_HOME/TalvexVPN/Talvex VPN/logs/Talvex VPN.log; Ctrl+C ends everything"

if [[ -n ${RUN_COMMAND:-} ]]; then
    TKX_RUN_FOLDER=$RUN TKX_RUN_API_PORT=$api TKX_RUN_SESSION=$session bash -c "$RUN_COMMAND"
    exit $?
fi

"$APP/TalvexVPN" >"$RUN/logs/TalvexVPN.out" 2>&1 &
current=$!
pids+=("$current")
child=1
while true; do
    if ((child)); then
        wait "$current"
        say "TalvexVPN ended with code $?"
    else
        # Not a child of this shell: follow it until it ends.
        while kill -0 "$current" 2>/dev/null; do sleep 0.5; done
        say "TalvexVPN ended"
    fi
    # A restart: the restarter becomes the program once this one has ended.
    [[ -f $RUN/winshim/tkxrestarter.log ]] || break
    for _ in $(seq 350); do
        [[ -f $RUN/winshim/tkxrestarter.log.pid ]] && break
        sleep 0.1
    done
    [[ -f $RUN/winshim/tkxrestarter.log.pid ]] || break
    current=$(cat "$RUN/winshim/tkxrestarter.log.pid")
    rm -f "$RUN/winshim/tkxrestarter.log.pid" "$RUN/winshim/tkxrestarter.log"
    pids+=("$current")
    child=0
    say "TalvexVPN restarted (process $current)"
done
