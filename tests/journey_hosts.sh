#!/bin/sh
# Two team hosts whose teams both have "team-docs", as a person meets them with the real app: a linked
# clone of A's team-docs is published with Ctrl+D while A has stopped answering; the user moves to B
# through the tray panel's "Settings…" and types B's address. B's row of team-docs and the tray's
# header never show A's deploy, while the sheet keeps naming A; once A answers again, the sheet says
# that the publish went to A instead of closing without a word.
# Usage (on an X display of its own, e.g. through x11-run.sh): journey_hosts.sh <orrinvale> <orrinvale-fakehost> [screenshot folder]
set -u
app=$1
fakehost=$2
shots=${3:-${OV_SMOKE_SCREENSHOTS:-}}
. "$(dirname "$0")/smoke_common.sh"

token=journey-token
# The desktop's browser and file manager: the stand-in, found first on the PATH.
export PATH="$(cd "$(dirname "$0")/browser" && pwd):$PATH"
export QT_QPA_PLATFORM=xcb
returning_user
start_window_manager
start_tray

start_team_host "$fakehost" 127.0.0.2 "$token" "$work/host.log"
host_a=$last_host_pid
origin_a=$team_origin
start_team_host "$fakehost" 127.0.0.3 "$token" "$work/host-b.log"
host_b=$last_host_pid
origin_b=$team_origin
shown_a=${origin_a#http://}
shown_b=${origin_b#http://}
# A stopped host is let go again on the way out, so that it can be stopped.
trap 'kill -CONT $host_a 2>/dev/null; stop_all' EXIT

OV_HOST=$origin_a OV_TOKEN=$token OV_TRACE_EVENTS=1 "$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids="$pids $app_pid"
wait_for 30 grep -q "ov-trace: status: connected" "$work/app.err" || fail "the app did not connect to A"
wait_for 20 has_main_window || fail "no main window"
window=$(main_window)

# last_busy: the rows' busy texts and the tray header, as the app last reported them.
last_busy() { grep "^ov-trace: busy:" "$work/app.err" | tail -n 1; }
busy_is() { last_busy | grep -qF -- "$1"; }

# --- A's team-docs, cloned through a link, then edited.
OV_HOST=$origin_a OV_TOKEN=$token "$app" "orrinvale://open?site=team-docs" >"$work/link.out" 2>&1 ||
    fail "the second launch did not hand the link over: $(cat "$work/link.out")"
clone=$HOME/Orrinvale/team-docs
wait_for 60 test -d "$clone/.git" || fail "the link did not clone team-docs into $clone"
wait_for 30 sh -c "! grep '^ov-trace: busy:' '$work/app.err' | tail -n 1 | grep -q 'team-docs='" ||
    fail "the clone's busy mark stayed: $(last_busy)"
printf '<h1>Team docs, edited on A</h1>\n' >"$clone/index.html"

# --- Ctrl+D, the clone chosen; A stops answering before "Deploy" is pressed.
xdotool windowfocus --sync "$window"
xdotool key ctrl+d
wait_for 20 grep -q "window shown: QFileDialog" "$work/app.err" || fail "Ctrl+D did not open the folder chooser"
choose_folder "$clone" team-docs
wait_for 20 grep -q "window shown: DeploySheet" "$work/app.err" || fail "no deploy sheet"
kill -STOP "$host_a"
focus_shown DeploySheet
xdotool key Return
wait_for 20 grep -q "ov-trace: deploy: destination $shown_a\$" "$work/app.err" ||
    fail "the publish did not record A as its host"
wait_for 20 busy_is "team-docs=Deploying… | panel: $shown_a · " || fail "A's row does not show the publish: $(last_busy)"
busy_is " · 1 deploying" || fail "A's tray header does not count the publish: $(last_busy)"
shot publishing-on-a

# --- To B through the tray panel's "Settings…": B's address typed into the host field.
open_panel
click_button "$panel" panel settingsButton "Settings…"
wait_for 10 grep -q "ov-trace: settings: shown" "$work/app.err" || fail "“Settings…” did not open the settings"
settings=$(shown_window SettingsWindow)
wait_for 10 viewable "$settings" || fail "the settings window is not on screen"
xdotool windowactivate --sync "$settings" 2>/dev/null || xdotool windowfocus --sync "$settings"
# The host field is the window's first row.
xdotool mousemove --window "$settings" 250 41 click 1
xdotool key ctrl+a
xdotool type --delay 20 "$origin_b"
xdotool key Return
wait_for 30 busy_is "| panel: $shown_b · " || fail "the app did not move to B: $(last_busy)"
wait_for 30 grep -q "ov-trace: sites: .*team-docs" "$work/app.err" || fail "B's list has no team-docs"
# B's team-docs is not A's: no row of B's list and no tray header under B shows A's publish.
case "$(last_busy)" in
*team-docs=*) fail "B's row of team-docs shows A's publish: $(last_busy)" ;;
*"1 deploying"*) fail "the tray header under B counts A's publish: $(last_busy)" ;;
esac
grep -q "ov-trace: deploy: closed" "$work/app.err" && fail "the sheet closed when the host changed"
shot moved-to-b

# --- A answers again: the publish ends for A, said in its sheet, which names A.
kill -CONT "$host_a"
wait_for 90 grep -q "ov-trace: deploy: success " "$work/app.err" ||
    fail "the publish to A did not end in a success: $(grep 'ov-trace: deploy:' "$work/app.err" | tail -n 3)"
grep -q "ov-trace: deploy: closed" "$work/app.err" && fail "the sheet closed without a word"
case "$(last_busy)" in
*team-docs=*) fail "B's row of team-docs shows A's publish after its end: $(last_busy)" ;;
esac
shot published-to-a
# A's repository holds the edit.
git -c "http.extraHeader=Authorization: Bearer $token" clone --quiet "$origin_a/git/team-docs" "$work/check" ||
    fail "A's repository cannot be cloned"
grep -q "edited on A" "$work/check/index.html" || fail "A's repository does not hold the edit"

stop_app "$app_pid"
echo "PASS: a publish to A kept naming A after the move to B, and B's list never showed it"
