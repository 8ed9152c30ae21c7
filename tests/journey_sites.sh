#!/bin/sh
# The site list as a person uses it, on a real X display with a system tray, against the stand-in
# platform host program: the list shows the host's sites; a right click on a row opens its menu,
# "Delete…" asks for the site's name, and once it is typed Return deletes the site on the host and
# takes it off the list.
# Usage (on an X display of its own, e.g. through x11-run.sh): journey_sites.sh <orrinvale> <orrinvale-fakehost> [screenshot folder]
set -u
app=$1
fakehost=$2
shots=${3:-${OV_SMOKE_SCREENSHOTS:-}}
. "$(dirname "$0")/smoke_common.sh"

last_rows() { sed -n 's/^ov-trace: rows://p' "$work/app.err" | tail -n 1; }
last_sites() { sed -n 's/^ov-trace: sites: //p' "$work/app.err" | tail -n 1; }
# The middle of a site's row on screen, as "x y", from the last report of where the rows are.
row_middle() {
    last_rows | tr ' ' '\n' | sed -n "s/^$1@\([0-9]*\),\([0-9]*\),\([0-9]*\)x\([0-9]*\)$/\1 \2 \3 \4/p" |
        { read -r x y w h && echo "$((x + w / 3)) $((y + h / 2))"; }
}
shows_rows() { [ "$(last_rows)" != "" ] && last_rows | grep -q "$1@"; }

returning_user
start_app_with_tray "$app" "$fakehost"
wait_for 10 has_main_window || fail "no main window"
window=$(main_window)

# The host's two sites are on the list.
wait_for 20 shows_rows team-docs || fail "the list does not show the host's sites"
shows_rows hello-world || fail "hello-world is not on the list: $(last_rows)"
shot list

# A right click on hello-world's row opens its menu; "Delete…" is its last item.
set -- $(row_middle hello-world)
[ $# -eq 2 ] || fail "no position for hello-world's row: $(last_rows)"
xdotool windowfocus --sync "$window"
xdotool mousemove "$1" "$2" click 3
wait_for 10 grep -q "ov-trace: window shown: QMenu" "$work/app.err" || fail "a right click on the row opened no menu"
shot menu
xdotool key Up Return
wait_for 10 grep -q "ov-trace: window shown: DeleteConfirmSheet" "$work/app.err" || fail "Delete… asked nothing"
focus_shown DeleteConfirmSheet
# Return before the name is typed deletes nothing.
xdotool key Return
sleep 0.5
grep -q "^DELETE " "$work/host.log" && fail "Return deleted the site before its name was typed"
# The field waits to be chosen: Tab moves into it.
xdotool key Tab
xdotool type --delay 20 "hello-world"
shot confirm
xdotool key Return
wait_for 20 grep -q "^DELETE /api/sites/hello-world" "$work/host.log" || fail "the host was not asked to delete hello-world"
wait_for 20 sh -c "sed -n 's/^ov-trace: sites: //p' '$work/app.err' | tail -n 1 | grep -qx 'team-docs'" ||
    fail "the list still holds: $(last_sites)"
wait_for 10 sh -c "sed -n 's/^ov-trace: rows://p' '$work/app.err' | tail -n 1 | grep -qv 'hello-world@'" ||
    fail "the row is still shown: $(last_rows)"
shot deleted

stop_app "$app_pid"
echo "site list journey passed"
exit 0
