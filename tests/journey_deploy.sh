#!/bin/sh
# Publishing a folder as a person does it, on a real X display with a system tray, against the
# stand-in platform host program: Ctrl+D opens the folder chooser, the folder's path is pasted and
# chosen, the sheet proposes the folder's name, Return deploys, the sheet shows the live address,
# and the host received an archive holding exactly the folder's deployable files; Return pressed twice
# in the chooser starts one deploy. Once the sheet or the chooser closes, the keyboard is back in the
# main window. Then the same kind of folder is dragged from another program and dropped on the window.
# Usage (on an X display of its own, e.g. through x11-run.sh): journey_deploy.sh <orrinvale> <orrinvale-fakehost> <ov-dragsource> [screenshot folder]
set -u
app=$1
fakehost=$2
dragsource=$3
shots=${4:-${OV_SMOKE_SCREENSHOTS:-}}
. "$(dirname "$0")/smoke_common.sh"

# The entries of the last archive the host received for a site, sorted, one a line.
received_entries() {
    awk -v site="$1" '
        /^deploy received: / { keep = ($3 == site); if (keep) { n = 0; delete list } ; next }
        keep && /^  entry: / { sub(/^  entry: /, ""); list[n++] = $0 }
        END { for (i = 0; i < n; i++) print list[i] }' "$work/host.log" | sort
}

# make_site <folder>: a few deployable files, and what a deploy leaves out.
make_site() {
    mkdir -p "$1/css" "$1/.git" "$1/node_modules/lib"
    printf '<h1>%s</h1>\n' "$(basename "$1")" >"$1/index.html"
    printf 'body { margin: 0 }\n' >"$1/css/site.css"
    printf 'secret=1\n' >"$1/.env"
    printf 'ref: refs/heads/main\n' >"$1/.git/HEAD"
    printf 'module.exports = 1\n' >"$1/node_modules/lib/index.js"
}
expected="css/site.css
index.html"

returning_user
start_window_manager
start_app_with_tray "$app" "$fakehost"
wait_for 10 has_main_window || fail "no main window"
window=$(main_window)

# --- Ctrl+D, the folder chooser, Return.
make_site "$work/launch-notes"
xdotool windowfocus --sync "$window"
xdotool key ctrl+d
wait_for 10 grep -q "ov-trace: window shown: QFileDialog" "$work/app.err" || fail "Ctrl+D did not open the folder chooser"
focus_shown QFileDialog
paste_into_chooser "$work/launch-notes"
# Return twice in quick succession, as an impatient hand does: one deploy, and the app lives on.
xdotool key --delay 30 Return Return
wait_for 10 grep -q "ov-trace: deploy: launch-notes from $work/launch-notes" "$work/app.err" ||
    fail "choosing the folder did not start a deploy proposing its name"
wait_for 10 grep -q "ov-trace: window shown: DeploySheet" "$work/app.err" || fail "no deploy sheet"
shot deploy-confirm
# Return on the sheet deploys.
focus_shown DeploySheet
xdotool key Return
wait_for 30 grep -q "ov-trace: deploy: success " "$work/app.err" || fail "the deploy did not succeed"
# The keys pressed since were taken after the second Return: by now it has had its effect, if any.
kill -0 "$app_pid" 2>/dev/null || fail "the app ended after Return was pressed twice in the chooser"
[ "$(count "ov-trace: deploy: launch-notes from" "$work/app.err")" -eq 1 ] || fail "Return twice started more than one deploy"
url=$(sed -n 's/^ov-trace: deploy: success //p' "$work/app.err" | tail -n 1)
case "$url" in *launch-notes*) ;; *) fail "the success phase shows $url, not the site's address" ;; esac
shot deploy-success
wait_for 10 grep -q "^deploy received: launch-notes " "$work/host.log" || fail "the host received no archive"
[ "$(received_entries launch-notes)" = "$expected" ] ||
    fail "the archive held: $(received_entries launch-notes | tr '\n' ' ')"
# Done closes the sheet (Return is its primary button now).
xdotool key Return
wait_for 10 grep -q "ov-trace: deploy: closed" "$work/app.err" || fail "Return did not close the finished sheet"

# --- The keyboard is back in the main window once the sheet or the chooser has gone: no click needed.
xdotool key ctrl+f
xdotool type --delay 20 "zz"
wait_for 10 filter_is "zz" || fail "after the sheet closed, Ctrl+F did not reach the filter (last: $(last_filter))"
xdotool key ctrl+a BackSpace
wait_for 10 filter_is "" || fail "the filter was not cleared (last: $(last_filter))"
xdotool key ctrl+d
wait_for 10 at_least "ov-trace: window shown: QFileDialog" "$work/app.err" 2 || fail "Ctrl+D after the sheet closed did not open the chooser"
chooser=$(shown_window QFileDialog)
wait_for 10 is_active "$chooser" || fail "the chooser did not take the keyboard"
xdotool key Escape
wait_for 10 sh -c "! xwininfo -id $chooser 2>/dev/null | grep -q IsViewable" || fail "Escape did not close the chooser"
wait_for 10 is_active "$window" || fail "the main window did not take the keyboard back after the chooser"
xdotool key ctrl+f
xdotool type --delay 20 "yy"
wait_for 10 filter_is "yy" || fail "after the chooser was cancelled, Ctrl+F did not reach the filter (last: $(last_filter))"
xdotool key ctrl+a BackSpace
wait_for 10 filter_is "" || fail "the filter was not cleared (last: $(last_filter))"

# --- A folder dragged from another program and dropped on the window.
make_site "$work/drop-zone"
"$dragsource" "$work/drop-zone" >"$work/drag.out" 2>&1 &
drag_pid=$!
pids="$pids $drag_pid"
wait_for 10 grep -q "drag source: ready" "$work/drag.out" || fail "the drag source did not start"
source_window=$(xdotool search --sync --onlyvisible --name "^ov-dragsource$" | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$source_window")"
sx=$((X + WIDTH / 2)); sy=$((Y + HEIGHT / 2))
eval "$(xdotool getwindowgeometry --shell "$window")"
tx=$((X + WIDTH / 2)); ty=$((Y + HEIGHT / 2))
xdotool mousemove "$sx" "$sy" mousedown 1
# Moves in steps, as a hand does, so each window sees the drag enter and move; lets go once the
# window under the pointer has said it takes the drop.
for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((sx + (tx - sx) * i / 10)) $((sy + (ty - sy) * i / 10))
done
wait_for 10 grep -q "drag accepted" "$work/drag.out" || fail "the window did not take the drag: $(cat "$work/drag.out")"
xdotool mouseup 1
wait_for 10 grep -q "drag ended: dropped" "$work/drag.out" || fail "the window did not take the drop: $(cat "$work/drag.out")"
wait_for 10 grep -q "ov-trace: deploy: drop-zone from $work/drop-zone" "$work/app.err" ||
    fail "the drop did not start a deploy proposing the folder's name: $(cat "$work/drag.out")"
wait_for 10 at_least "ov-trace: window shown: DeploySheet" "$work/app.err" 2 || fail "no deploy sheet after the drop"
focus_shown DeploySheet
xdotool key Return
wait_for 30 grep -q "ov-trace: deploy: success .*drop-zone" "$work/app.err" || fail "the dropped folder's deploy did not succeed"
wait_for 10 grep -q "^deploy received: drop-zone " "$work/host.log" || fail "the host received no archive for the drop"
[ "$(received_entries drop-zone)" = "$expected" ] ||
    fail "the dropped folder's archive held: $(received_entries drop-zone | tr '\n' ' ')"
shot drop-success
wait_for 10 grep -q "ov-trace: sites: .*drop-zone" "$work/app.err" || fail "the list does not show the new site"

stop_app "$app_pid"
echo "deploy journey passed"
exit 0
