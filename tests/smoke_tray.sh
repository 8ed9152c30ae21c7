#!/bin/sh
# The tray panel as a person uses it, on a real X display with a real system tray (trayer), against
# the stand-in platform host: a click on the tray icon opens the panel at the icon listing the host's
# most recent sites, its "Settings…" opens the settings window, and the main window answers Ctrl+,
# and Ctrl+Q.
# Usage (on an X display of its own, e.g. through x11-run.sh): smoke_tray.sh <orrinvale> <orrinvale-fakehost> [screenshot folder]
set -u
app=$1
fakehost=$2
shots=${3:-${OV_SMOKE_SCREENSHOTS:-}}
. "$(dirname "$0")/smoke_common.sh"

window_named() { xdotool search --onlyvisible --name "$1" | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }

start_app_with_tray "$app" "$fakehost"
wait_for 10 has_window '^Orrinvale$' || fail "no main window"
main=$(window_named '^Orrinvale$')

# Ctrl+, in the main window opens the settings window.
xdotool windowfocus --sync "$main"
xdotool key ctrl+comma
wait_for 10 at_least "ov-trace: settings: shown" "$work/app.err" 1 || fail "Ctrl+, did not open the settings"
wait_for 10 has_window '^Settings$' || fail "no settings window after Ctrl+,"

# The icon sits in trayer's strip, the only icon there: click its middle once it is docked.
wait_for 10 docked || fail "the icon did not dock in the tray: $(strip)"
set -- $(strip)
click_x=$(($3 + $1 / 2))
click_y=$(($4 + $2 / 2))
xdotool mousemove "$click_x" "$click_y" click 1
wait_for 10 grep -q "ov-trace: panel: opened" "$work/app.err" || fail "a click on the tray icon did not open the panel"
shot panel-open

# At the icon: under it (the tray is at the top edge) and spanning its middle.
place=$(sed -n 's/.*ov-trace: panel: opened at \([-0-9]*\),\([-0-9]*\) \([0-9]*\)x\([0-9]*\).*/\1 \2 \3 \4/p' "$work/app.err" | tail -n 1)
set -- $place
panel_x=$1 panel_y=$2 panel_w=$3 panel_h=$4
[ "$panel_w" -eq 300 ] || fail "the panel is $panel_w wide, not 300"
[ "$panel_x" -le "$click_x" ] && [ "$click_x" -le $((panel_x + panel_w)) ] || fail "the panel ($place) is not at the icon ($click_x,$click_y)"
[ "$panel_y" -ge "$click_y" ] && [ "$panel_y" -le $((click_y + 40)) ] || fail "the panel ($place) is not just below the icon ($click_x,$click_y)"
recent=$(sed -n 's/.*ov-trace: panel: recent \(.*\)/\1/p' "$work/app.err" | tail -n 1)
[ "$recent" = "hello-world team-docs" ] || fail "the panel lists '$recent', not the host's recent sites"

# "Settings…" is the first button of the bottom bar: 14 in from the left, 10 up from the bottom.
xdotool mousemove $((panel_x + 30)) $((panel_y + panel_h - 19)) click 1
wait_for 10 at_least "ov-trace: settings: shown" "$work/app.err" 2 || fail "\"Settings…\" did not open the settings"
wait_for 10 has_window '^Settings$' || fail "no settings window"
shot settings-open

# Ctrl+Q in the main window quits at once, without asking.
xdotool windowfocus --sync "$main"
xdotool key ctrl+q
wait_for 15 sh -c "! kill -0 $app_pid" || fail "Ctrl+Q did not quit"
wait "$app_pid"
status=$?
pids=$(echo "$pids" | sed "s/ $app_pid\b//")
[ "$status" -eq 0 ] || fail "the app ended with status $status after Ctrl+Q"

echo "tray smoke test passed"
exit 0
