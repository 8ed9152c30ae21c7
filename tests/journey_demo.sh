#!/bin/sh
# The demo as a newcomer tries it: scripts/demo.sh starts the app against the stand-in host's demo
# team, the sample folder in the demo's home is deployed with Ctrl+D, the folder chooser and Return,
# and the address the success phase shows serves the sample's page, without what a deploy leaves out.
# Then "Allow collaboration" and "Link" in the site's share sheet make the folder a checkout of the
# site's repository, and the folder, edited, goes live again through git.
# Usage (on an X display of its own, e.g. through x11-run.sh): journey_demo.sh <repository> <orrinvale> <orrinvale-fakehost> [screenshot folder]
set -u
repo=$1
app=$2
fakehost=$3
shots=${4:-${OV_SMOKE_SCREENSHOTS:-}}
. "$(dirname "$0")/smoke_common.sh"
# The demo's own folder (and so its host's log) lies under the scratch folder.
export TMPDIR="$work"

fail() {
    echo "FAIL: $*" >&2
    echo "--- demo output" >&2; cat "$work/demo.out" >&2 2>/dev/null
    echo "--- app stderr" >&2; cat "$work/app.err" >&2 2>/dev/null
    echo "--- host log" >&2; cat "$work"/orrinvale-demo.*/host.log >&2 2>/dev/null
    [ -n "${shots:-}" ] && mkdir -p "$shots" && import -window root "$shots/$test_name-failure.png"
    # The demo stops its host only once the app has ended, so the app goes first.
    [ -n "${demo_pid:-}" ] && kill -TERM $(demo_app) 2>/dev/null
    exit 1
}


export QT_QPA_PLATFORM=xcb
OV_TRACE_EVENTS=1 "$repo/scripts/demo.sh" "$app" "$fakehost" >"$work/demo.out" 2>"$work/app.err" &
demo_pid=$!
pids="$pids $demo_pid"
# The app's process, started by the demo.
demo_app() {
    for pid in $(pgrep -P "$demo_pid"); do
        case "$(tr '\0' ' ' </proc/"$pid"/cmdline)" in "$app"*) echo "$pid" ;; esac
    done
}

wait_for 60 grep -q "ov-trace: status: connected" "$work/app.err" || fail "the app did not connect to the demo host"
wait_for 20 has_main_window || fail "no main window"
window=$(main_window)
origin=$(sed -n 's/^Demo platform host on \(http[^ ]*\) .*/\1/p' "$work/demo.out")
sample=$(sed -n 's/^Sample site to deploy: \(.*\) (Ctrl+D.*/\1/p' "$work/demo.out")
# A host on 127.0.0.1 or a localhost name would be taken for a local platform: no sign-in, no sign-out.
case "$origin" in
    http://127.0.0.1:* | *localhost*) fail "the demo's host $origin counts as a local platform" ;;
    http://127.*) ;;
    *) fail "no demo host address reported" ;;
esac
[ -f "$sample/index.html" ] && [ -f "$sample/.env" ] && [ -d "$sample/node_modules" ] ||
    fail "no sample site folder in the demo's home: '$sample'"
shot list

# --- Ctrl+D, the path pasted into the folder chooser, Return.
xdotool windowfocus --sync "$window"
xdotool key ctrl+d
wait_for 20 grep -q "ov-trace: window shown: QFileDialog" "$work/app.err" || fail "Ctrl+D did not open the folder chooser"
choose_folder "$sample" sample-site
wait_for 20 grep -q "ov-trace: window shown: DeploySheet" "$work/app.err" || fail "no deploy sheet"
shot confirm

# --- Return on the sheet deploys; the success phase shows the site's address.
focus_shown DeploySheet
xdotool key Return
wait_for 60 grep -q "ov-trace: deploy: success " "$work/app.err" || fail "the deploy did not succeed"
url=$(sed -n 's/^ov-trace: deploy: success //p' "$work/app.err" | tail -n 1)
case "$url" in
    http://sample-site.localhost:*/) ;;
    *) fail "the success phase shows '$url', not the sample site's address" ;;
esac
shot success

# --- The address serves the sample's page and files, and nothing the deploy left out.
get() { curl --silent --show-error --noproxy '*' --max-time 30 -o "$work/fetched" -w '%{http_code}' "$1"; }
status=$(get "$url") || fail "cannot fetch $url"
[ "$status" = 200 ] || fail "$url answered $status"
cmp -s "$work/fetched" "$sample/index.html" || fail "$url does not serve the sample's index.html: $(head -c 300 "$work/fetched")"
for file in style.css logo.svg; do
    [ "$(get "$url$file")" = 200 ] && cmp -s "$work/fetched" "$sample/$file" || fail "$url$file is not the sample's $file"
done
for left_out in .env node_modules/left-out/index.js; do
    [ "$(get "$url$left_out")" = 404 ] || fail "$url$left_out is served, though a deploy leaves it out"
done

# --- Working together on the sample: "Allow collaboration" in its share sheet gives the site a
# repository holding what was deployed, "Link" makes the folder a checkout of it, and the next deploy
# publishes the folder through git.
focus_shown DeploySheet
xdotool key Return
wait_for 20 grep -q "ov-trace: deploy: closed" "$work/app.err" || fail "Done did not close the deploy sheet"
host_log=$(ls "$work"/orrinvale-demo.*/host.log)
last_rows() { sed -n 's/^ov-trace: rows://p' "$work/app.err" | tail -n 1; }
# The middle of a site's row on screen, as "x y".
row_middle() {
    last_rows | tr ' ' '\n' | sed -n "s/^$1@\([0-9]*\),\([0-9]*\),\([0-9]*\)x\([0-9]*\)$/\1 \2 \3 \4/p" |
        { read -r x y w h && echo "$((x + w / 3)) $((y + h / 2))"; }
}
# What the host received after its first line matching $1.
host_log_after() { sed -n "\#$1#,\$p" "$host_log"; }
wait_for 20 sh -c "sed -n 's/^ov-trace: rows://p' '$work/app.err' | tail -n 1 | grep -q 'sample-site@'" ||
    fail "no row for sample-site: $(last_rows)"
set -- $(row_middle sample-site)
xdotool windowfocus --sync "$window"
xdotool mousemove "$1" "$2" click 3
wait_for 10 grep -q "ov-trace: window shown: QMenu" "$work/app.err" || fail "a right click on the row opened no menu"
# "Share…" is the menu's third item.
xdotool key Down Down Down Return
wait_for 10 grep -q "ov-trace: window shown: ShareSheet" "$work/app.err" || fail "Share… opened no share sheet"
focus_shown ShareSheet
# From the invitation field, the third Tab reaches "Allow collaboration"; the switch keeps the focus.
from=$(trace_lines)
xdotool key Tab Tab Tab space
wait_for 20 grep -q "^POST /api/collab/sample-site/enable" "$host_log" ||
    fail "Tab, Tab, Tab and Space did not turn on collaboration"
# The link offer takes a press once the switch's work, which ends with a refresh, is done.
wait_for 60 collab_settled sample-site "$from" || fail "turning on collaboration did not end: $(busy_since sample-site "$from")"
shot collaboration
# The next Tab reaches the "Link" button of the "Link ~/sample-site" row.
xdotool key Tab space
wait_for 20 grep -q "^GET /git/sample-site/info/refs" "$host_log" || fail "Link did not reach the site's repository"
wait_for 30 git -C "$sample" rev-parse --verify --quiet HEAD || fail "Link left $sample without the site's history"
shot linked
xdotool key Escape
team_git() { git -c "http.extraHeader=Authorization: Bearer demo-token" "$@"; }
team_git clone --quiet "$origin/git/sample-site" "$work/team" || fail "cannot clone sample-site's repository"
[ "$(git -C "$sample" rev-parse HEAD)" = "$(git -C "$work/team" rev-parse HEAD)" ] ||
    fail "the linked folder's history is not the site's repository's"
cmp -s "$work/team/index.html" "$sample/index.html" || fail "the site's repository does not hold the deployed index.html"

# Ctrl+D on the edited folder publishes it through the repository, not as an archive.
sed -i 's/Deployed from the demo.s home folder\./Published through the site\x27s repository./' "$sample/index.html"
choosers=$(count "window shown: QFileDialog" "$work/app.err")
begun=$(count "ov-trace: deploy: sample-site from $sample\$" "$work/app.err")
sheets=$(count "window shown: DeploySheet" "$work/app.err")
xdotool windowfocus --sync "$window"
xdotool key ctrl+d
wait_for 20 at_least "window shown: QFileDialog" "$work/app.err" $((choosers + 1)) ||
    fail "Ctrl+D did not open the folder chooser"
focus_shown QFileDialog
paste_into_chooser "$sample"
for attempt in 1 2 3; do
    xdotool key Return
    wait_for 15 at_least "ov-trace: deploy: sample-site from $sample\$" "$work/app.err" $((begun + 1)) && break
done
wait_for 20 at_least "window shown: DeploySheet" "$work/app.err" $((sheets + 1)) || fail "no deploy sheet"
focus_shown DeploySheet
xdotool key Return
wait_for 60 at_least "ov-trace: deploy: success " "$work/app.err" 2 ||
    fail "the linked deploy did not go live: $(grep 'ov-trace: deploy: failure' "$work/app.err" | tail -n 1)"
shot published
host_log_after "^POST /api/collab/sample-site/enable" | grep -q "^POST /git/sample-site/git-receive-pack" ||
    fail "the linked deploy was not pushed"
[ "$(count "deploy received: sample-site" "$host_log")" = 1 ] || fail "the linked deploy was uploaded as an archive"
[ "$(get "$url")" = 200 ] && grep -q "Published through the site's repository." "$work/fetched" ||
    fail "$url does not serve the edit: $(head -c 300 "$work/fetched")"
team_git -C "$work/team" pull --quiet --no-rebase origin main || fail "cannot bring the site's repository in"
cmp -s "$work/team/index.html" "$sample/index.html" || fail "the site's repository does not hold the edit"
for left_out in .env node_modules; do
    [ ! -e "$work/team/$left_out" ] || fail "$left_out reached the site's repository"
done

# --- Quitting the app ends the demo.
app_pid=$(demo_app)
[ -n "$app_pid" ] || fail "the app's process was not found"
kill -TERM "$app_pid"
ended "$demo_pid" || fail "the demo ended with status $ended_status"
echo "demo journey passed"
exit 0
