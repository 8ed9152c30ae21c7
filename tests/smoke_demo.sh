#!/bin/sh
# The demo run: the app comes up connected to the stand-in host's demo team, in a throw-away home, and
# quitting the app leaves no host process and no demo folder behind.
# Usage (on an X display of its own, e.g. through x11-run.sh): smoke_demo.sh <repository> <orrinvale> <orrinvale-fakehost>
set -u
repo=$1
app=$2
fakehost=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/ov-demo-smoke.XXXXXX") || exit 1
export TMPDIR="$work"
demo_pid=""
cleanup() {
    [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null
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
echo "demo smoke test passed"
exit 0
