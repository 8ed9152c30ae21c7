#!/bin/sh
# The main window as a person meets it, on a real X display with a system tray, against the
# stand-in platform host: the toolbar shows the host with the connected dot and the signed-in
# person's avatar, Ctrl+F puts typing into the filter, and a window closed and opened again starts
# clean (the keyboard focus is not in the filter).
# Usage (on an X display of its own, e.g. through x11-run.sh): journey_main.sh <orrinvale> <orrinvale-fakehost> [screenshot folder]
set -u
app=$1
fakehost=$2
shots=${3:-${OV_SMOKE_SCREENSHOTS:-}}
. "$(dirname "$0")/smoke_common.sh"


# The colours of a rectangle (WxH+X+Y) of the window's picture, one "count: … #RRGGBB …" line each.
histogram() { convert "$work/window.png" -crop "$1" +repage -depth 8 -format %c histogram:info:- 2>/dev/null; }
counts() { sed -n 's/^ *\([0-9]*\):.*/\1/p'; }
# Pixels of one colour inside a rectangle.
pixels_of() { histogram "$2" | grep -i "$1" | counts | head -n 1; }
# The most frequent colour's pixel count among those that are not the toolbar's white.
largest_non_white() { histogram "$1" | grep -vi "#FFFFFF" | counts | sort -n | tail -n 1; }

returning_user
start_app_with_tray "$app" "$fakehost"
host=${origin#http://}
wait_for 10 has_main_window || fail "no main window"
wait_for 20 grep -q "ov-trace: main window: painted with" "$work/app.err" || fail "the window never showed the sites"
window=$(main_window)

# The toolbar: the pill with the connected dot (the light palette's accent) and, at its far end, the
# avatar's filled circle.
import -window "$window" "$work/window.png" || fail "no picture of the window"
[ -n "$shots" ] && mkdir -p "$shots" && cp "$work/window.png" "$shots/$test_name-connected.png"
width=$(identify -format %w "$work/window.png")
dot=$(pixels_of "#28236D" "400x52+120+0")
[ "${dot:-0}" -ge 4 ] || fail "no connected dot in the toolbar's host pill (host $host)"
avatar=$(largest_non_white "60x52+$((width - 60))+0")
[ "${avatar:-0}" -ge 300 ] || fail "no avatar at the toolbar's end"

# The keyboard focus starts outside the filter: typing filters nothing.
# The keys after it are taken in order: once the filter holds what Ctrl+F led to, "zz" is known to
# have gone elsewhere, when the filter's first text is the first letter typed after Ctrl+F.
first_filter_after() { tail -n +"$(($1 + 1))" "$work/app.err" | sed -n 's/^ov-trace: filter: //p' | head -n 1; }
xdotool windowfocus --sync "$window"
from=$(trace_lines)
xdotool type --delay 30 "zz"

# Ctrl+F puts typing into the filter.
xdotool key ctrl+f
xdotool type --delay 30 "team"
wait_for 10 filter_is "team" || fail "the filter did not receive the typing (last: $(last_filter))"
[ "$(first_filter_after "$from")" = "t" ] || fail "typing reached the filter without Ctrl+F"
[ -n "$shots" ] && import -window "$window" "$shots/$test_name-filtered.png"

# Closed and opened again: a new window, whose focus is not in the filter.
xdotool key ctrl+w
wait_for 10 grep -q "ov-trace: main window: closed" "$work/app.err" || fail "the main window did not close"
"$app" >"$work/second.out" 2>&1 || fail "the second launch failed: $(cat "$work/second.out")"
wait_for 10 at_least "ov-trace: main window: opened" "$work/app.err" 2 || fail "the main window did not reopen"
wait_for 10 has_main_window || fail "no main window after reopening"
window=$(main_window)
xdotool windowfocus --sync "$window"
from=$(trace_lines)
xdotool type --delay 30 "x"
xdotool key ctrl+f
xdotool type --delay 30 "hello"
wait_for 10 filter_is "hello" || fail "Ctrl+F in the reopened window did not reach the filter (last: $(last_filter))"
[ "$(first_filter_after "$from")" = "h" ] || fail "the reopened window started with the focus in the filter"
[ -n "$shots" ] && import -window "$window" "$shots/$test_name-reopened.png"

stop_app "$app_pid"

echo "journey test passed"
exit 0
