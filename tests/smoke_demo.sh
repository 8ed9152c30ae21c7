#!/bin/sh
# The demo run: the app comes up connected to the stand-in host's demo team, in a throw-away home, and
# quitting the app leaves no host process, no other process started for it (a session bus, on a machine
# that has none) and nothing in the TMPDIR the demo was given (neither the demo folder nor the host's
# repositories).
# Usage (on an X display of its own, e.g. through x11-run.sh): smoke_demo.sh <repository> <orrinvale> <orrinvale-fakehost>
set -u
repo=$1
app=$2
fakehost=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/ov-demo-smoke.XXXXXX") || exit 1
# The demo's own TMPDIR, which must be empty again once it ends.
mkdir "$work/tmp" || exit 1
export TMPDIR="$work/tmp"
demo_pid=""
own_host=""
cleanup() {
    [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null
    [ -n "$own_host" ] && kill "$own_host" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    cat "$work/demo.out" "$work/demo.err" >&2 2>/dev/null
    exit 1
}
. "$(dirname "$0")/x11_session.sh"

export QT_QPA_PLATFORM=xcb
# A machine without a session bus, where a D-Bus call would start one for the display.
unset DBUS_SESSION_BUS_ADDRESS
OV_TRACE_EVENTS=1 "$repo/scripts/demo.sh" "$app" "$fakehost" >"$work/demo.out" 2>"$work/demo.err" &
demo_pid=$!

wait_for 30 grep -q "ov-trace: status: connected" "$work/demo.err" || fail "the app did not connect to the demo host"
wait_for 10 sh -c "xdotool search --onlyvisible --name '^Orrinvale\$' | grep -q ." || fail "no main window"
home=$(sed -n 's/.*home folder \(.*\)\/home)$/\1/p' "$work/demo.out")
[ -n "$home" ] && [ -d "$home" ] || fail "no throw-away home folder reported"

children=$(pgrep -P "$demo_pid")
app_pid=""
host_pid=""
for pid in $children; do
    case "$(tr '\0' ' ' </proc/"$pid"/cmdline)" in
        "$app"*) app_pid=$pid ;;
        "$fakehost"*) host_pid=$pid ;;
    esac
done
[ -n "$app_pid" ] && [ -n "$host_pid" ] || fail "app or host process not found among: $children"

kill -TERM "$app_pid"
wait "$demo_pid"
demo_pid=""
kill -0 "$host_pid" 2>/dev/null && fail "the stand-in host outlived the app"
[ -d "$home" ] && fail "the demo folder was left behind"
# Whatever was started for the demo has its folders in its environment.
demo_processes() { grep -lsF "=$home/" /proc/[0-9]*/environ | sed 's,^/proc/\([0-9]*\)/environ$,\1,'; }
no_demo_processes() { [ -z "$(demo_processes)" ]; }
wait_for 30 no_demo_processes ||
    fail "left running after the demo ended: $(ps -o pid=,args= -p "$(demo_processes | paste -sd,)")"
left=$(ls -A "$TMPDIR")
[ -z "$left" ] || fail "left behind in the demo's TMPDIR: $left"

# The host run by hand and stopped with Ctrl+C, as its banner says, removes its repositories too. (A
# background job of a script ignores SIGINT; env gives it back, as a terminal's foreground program has it.)
env --default-signal=INT "$fakehost" --port 0 >"$work/host.out" 2>&1 &
own_host=$!
wait_for 30 grep -q "Press Ctrl+C to stop" "$work/host.out" || fail "the stand-in host did not start: $(cat "$work/host.out")"
[ -n "$(ls -A "$TMPDIR")" ] || fail "the stand-in host made no repositories folder in TMPDIR"
kill -INT "$own_host"
wait "$own_host" || fail "the stand-in host ended with status $? on Ctrl+C"
own_host=""
left=$(ls -A "$TMPDIR")
[ -z "$left" ] || fail "left behind in TMPDIR by the host stopped with Ctrl+C: $left"
echo "demo smoke test passed"
exit 0
