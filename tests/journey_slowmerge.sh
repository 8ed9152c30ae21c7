#!/bin/sh
# A publish of a linked folder whose own post-merge hook runs long, as a person makes it with the real
# app and the stand-in host's git endpoint. git keeps MERGE_HEAD while that hook runs, so the app's
# refreshes meanwhile find a merge with nothing left to settle in a folder its own publish still holds.
# "Success" must mean published, and nothing of the app's may say that the folder is busy or was put
# back: the publish is the only thing going on.
# The hook holds the merge until this script lets it go (no fixed time): it is let go once two of the
# app's refreshes have passed, the first of which sees the merge and the second of which comes after
# anything the first set off.
# Usage (on an X display of its own, e.g. through x11-run.sh): journey_slowmerge.sh <orrinvale> <orrinvale-fakehost> [screenshot folder]
set -u
app=$1
fakehost=$2
shots=${3:-${OV_SMOKE_SCREENSHOTS:-}}
. "$(dirname "$0")/smoke_common.sh"

token=journey-token
export PATH="$(cd "$(dirname "$0")/browser" && pwd):$PATH"
export QT_QPA_PLATFORM=xcb
returning_user
start_window_manager
start_team_host "$fakehost" 127.0.0.2 "$token" "$work/host.log"
origin=$team_origin

OV_HOST=$origin OV_TOKEN=$token OV_TRACE_EVENTS=1 "$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids="$pids $app_pid"
wait_for 30 grep -q "ov-trace: status: connected" "$work/app.err" || fail "the app did not connect"
wait_for 20 has_main_window || fail "no main window"
window=$(main_window)

team_git() { git -c "http.extraHeader=Authorization: Bearer $token" -c user.email=sam@example.com -c user.name=Sam "$@"; }

OV_HOST=$origin OV_TOKEN=$token "$app" "orrinvale://open?site=team-docs" >"$work/link.out" 2>&1 ||
    fail "the second launch did not hand the link over: $(cat "$work/link.out")"
clone=$HOME/Orrinvale/team-docs
wait_for 60 test -f "$clone/index.html" || fail "the link did not clone team-docs into $clone"
wait_for 30 test -d "$clone/.git" || fail "$clone is no checkout"

# A teammate adds a page while the user edits another: the publish merges.
team_git clone --quiet "$origin/git/team-docs" "$work/team" || fail "cannot clone the team's repository"
(cd "$work/team" && printf 'faq\n' >faq.html && git add faq.html && team_git commit --quiet -m "Add faq" &&
    team_git push --quiet origin main) || fail "the teammate's push failed"
printf '<h1>Mine</h1>\n' >"$clone/index.html"
cat >"$clone/.git/hooks/post-merge" <<EOF
#!/bin/sh
: >"$work/hook-began"
while [ ! -e "$work/hook-ends" ]; do sleep 0.1; done
EOF
chmod +x "$clone/.git/hooks/post-merge"

xdotool windowfocus --sync "$window"
xdotool key ctrl+d
wait_for 20 grep -q "window shown: QFileDialog" "$work/app.err" || fail "Ctrl+D did not open the folder chooser"
focus_shown QFileDialog
paste_into_chooser "$clone"
for attempt in 1 2 3; do
    xdotool key Return
    wait_for 15 grep -q "ov-trace: deploy: team-docs from $clone\$" "$work/app.err" && break
done
wait_for 20 grep -q "window shown: DeploySheet" "$work/app.err" || fail "no deploy sheet"
focus_shown DeploySheet
xdotool key Return

wait_for 60 test -e "$work/hook-began" || fail "the publish did not reach the merge's hook"
[ -e "$clone/.git/MERGE_HEAD" ] || fail "git no longer keeps MERGE_HEAD while post-merge runs"
refreshes=$(count "GET /api/libs" "$work/host.log")
wait_for 60 at_least "GET /api/libs" "$work/host.log" $((refreshes + 2)) || fail "the app stopped refreshing"
shot held
: >"$work/hook-ends"

wait_for 60 grep -q "ov-trace: deploy: \(success\|failure\)" "$work/app.err" || fail "the publish did not end"
grep -q "ov-trace: deploy: success " "$work/app.err" || fail "the publish failed: $(grep 'deploy: failure' "$work/app.err")"
local_head=$(git -C "$clone" rev-parse HEAD)
team_head=$(team_git -C "$work/team" ls-remote origin refs/heads/main | cut -f1)
[ "$local_head" = "$team_head" ] || fail "success shown, but the team's main is $team_head, not the folder's $local_head"
shot published

# Closing the sheet shows whatever was held back behind it; Ctrl+D then reaches the window only
# when nothing else is in the way.
focus_shown DeploySheet
xdotool key Escape
wait_for 20 grep -q "ov-trace: deploy: closed" "$work/app.err" || fail "Escape did not close the deploy sheet"
choosers=$(count "window shown: QFileDialog" "$work/app.err")
xdotool windowfocus --sync "$window"
xdotool key ctrl+d
chooser_or_message() {
    at_least "window shown: QFileDialog" "$work/app.err" $((choosers + 1)) || grep -q "ov-trace: error shown: " "$work/app.err"
}
wait_for 20 chooser_or_message || fail "the folder chooser did not open after the publish"
shot after
said=$(grep "ov-trace: error shown: " "$work/app.err")
[ -z "$said" ] || fail "a publish that succeeded left a message behind: ${said#ov-trace: error shown: }"
grep -q "put back" "$work/app.err" && fail "a publish that succeeded said that something was put back"

stop_app "$app_pid"
echo "slow merge journey passed"
exit 0
