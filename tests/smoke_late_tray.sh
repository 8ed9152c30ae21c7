#!/bin/sh
# The app on a real X display whose system tray is missing at launch, as when an autostart entry
# runs before the panel: with no tray at all, closing the main window quits; when the tray starts
# after the app, the icon moves into it and closing the main window leaves the app running.
# Usage (on an X display of its own, e.g. through x11-run.sh): smoke_late_tray.sh <orrinvale>
set -u
app=$1
. "$(dirname "$0")/smoke_common.sh"

fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.err; do echo "--- $log" >&2; cat "$log" >&2; done
    exit 1
}

gone() { ! kill -0 "$1" 2>/dev/null; }
# The tray icon's window sits inside trayer's panel.
icon_in_tray() { xwininfo -root -tree | grep -A8 '("panel" "trayer")' | grep -qi '"orrinvale"'; }

close_main_window() {
    xdotool windowfocus --sync "$(main_window)"
    xdotool key ctrl+w
}

export QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS # the XEmbed tray of trayer, not a StatusNotifier host
unset OV_HOST OV_TOKEN

# No tray, ever: the main window is the whole app, and closing it quits.
OV_TRACE_EVENTS=1 "$app" >"$work/alone.out" 2>"$work/alone.err" &
alone=$!
pids="$pids $alone"
wait_for 30 grep -q "ov-trace: tray: unavailable" "$work/alone.err" || fail "the app did not start without a tray"
wait_for 20 has_main_window || fail "no main window"
close_main_window
wait_for 20 gone "$alone" || fail "closing the main window without a tray left the app running"
ended "$alone" || fail "the app ended with status $ended_status"

# The tray starts after the app.
OV_TRACE_EVENTS=1 "$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids="$pids $app_pid"
wait_for 30 grep -q "ov-trace: tray: unavailable" "$work/app.err" || fail "the app did not start without a tray"
wait_for 20 has_main_window || fail "no main window"

start_tray
wait_for 20 grep -q "ov-trace: tray host: changed" "$work/app.err" || fail "the app did not notice the tray"
wait_for 20 icon_in_tray || fail "the icon did not move into the tray"

close_main_window
wait_for 10 grep -q "ov-trace: main window: closed" "$work/app.err" || fail "the main window did not close"
# Still running: a second launch hands over to it, and it opens a new main window. (Were it gone,
# the second launch would stay as the running copy until the time limit.)
timeout 60 "$app" >"$work/second.out" 2>"$work/second.err" || fail "the app quit with its main window although a tray is there"
wait_for 20 sh -c "[ \$(grep -c 'ov-trace: main window: opened' '$work/app.err') -ge 2 ]" ||
    fail "the app quit with its main window although a tray is there"
kill -0 "$app_pid" 2>/dev/null || fail "the app is gone"
icon_in_tray || fail "the icon left the tray"

stop_app "$app_pid"

echo "late tray test passed"
exit 0
