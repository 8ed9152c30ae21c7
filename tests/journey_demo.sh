#!/bin/sh
# The demo as a newcomer tries it: scripts/demo.sh starts the app against the stand-in host's demo
# team, the sample folder in the demo's home is deployed with Ctrl+D, the folder chooser and Return,
# and the address the success phase shows serves the sample's page, without what a deploy leaves out.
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
    exit 1
}


export QT_QPA_PLATFORM=xcb
OV_TRACE_EVENTS=1 "$repo/scripts/demo.sh" "$app" "$fakehost" >"$work/demo.out" 2>"$work/app.err" &
demo_pid=$!
pids="$pids $demo_pid"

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

# --- Ctrl+D, the path typed into the folder chooser, Return.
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

# --- Quitting the app ends the demo.
app_pid=""
for pid in $(pgrep -P "$demo_pid"); do
    case "$(tr '\0' ' ' </proc/"$pid"/cmdline)" in "$app"*) app_pid=$pid ;; esac
done
[ -n "$app_pid" ] || fail "the app's process was not found"
kill -TERM "$app_pid"
ended "$demo_pid" || fail "the demo ended with status $ended_status"
echo "demo journey passed"
exit 0
