#!/bin/sh
# Starts the app on a real X display with a system tray, against the stand-in platform host:
# the refresh must reach "connected", and closing the main window must leave the process and its
# refresh loop running until a second launch opens a new window.
# Usage (on an X display of its own, e.g. through x11-run.sh): smoke_app.sh <orrinvale> <orrinvale-fakehost> [screenshot folder]
set -u
app=$1
fakehost=$2
shots=${3:-${OV_SMOKE_SCREENSHOTS:-}}
. "$(dirname "$0")/smoke_common.sh"

start_app_with_tray "$app" "$fakehost"
wait_for 10 has_main_window || fail "no main window"
geometry=$(xdotool getwindowgeometry "$(main_window)" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "1000x760" ] || fail "main window is $geometry, not 1000x760"
shot launched

# Close the main window the way a user does, from the keyboard.
xdotool windowfocus --sync "$(main_window)"
xdotool key ctrl+w
wait_for 10 grep -q "ov-trace: main window: closed" "$work/app.err" || fail "the main window did not close"
wait_for 5 sh -c "! xdotool search --onlyvisible --name '^Orrinvale\$' | grep -q ." || fail "the main window is still shown"
kill -0 "$app_pid" 2>/dev/null || fail "the app quit with its main window"

# The refresh loop goes on without the window: another round of requests arrives.
before=$(count "GET /api/sites" "$work/host.log")
wait_for 20 at_least "GET /api/sites" "$work/host.log" $((before + 1)) || fail "the refresh loop stopped"
shot closed

# A second launch hands over to the running copy, which builds a new main window.
"$app" >"$work/second.out" 2>&1 || fail "the second launch failed: $(cat "$work/second.out")"
wait_for 10 at_least "ov-trace: main window: opened" "$work/app.err" 2 || fail "the main window did not reopen"
wait_for 10 has_main_window || fail "no main window after reopening"
kill -0 "$app_pid" 2>/dev/null || fail "the app is gone"
[ "$(count "ov-trace: tray:" "$work/app.err")" -eq 1 ] || fail "the second launch started a new copy"
shot reopened

# A session that ends asks politely; the app leaves through its event loop, without a crash.
stop_app "$app_pid"

echo "smoke test passed"
exit 0
