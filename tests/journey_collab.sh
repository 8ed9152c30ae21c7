#!/bin/sh
# Working on a site together, as a person does it with the real app and the stand-in host's git
# endpoint: an orrinvale:// link clones the shared site, the clone (holding a .env and node_modules/)
# is published with Ctrl+D, the folder chooser and Return, and the site's address serves the edit
# while the team's repository holds neither. A teammate whose name carries a right-to-left override
# then deletes a file the user edits: the conflict sheet's prompt reaches the clipboard with the
# override made visible, and keeping the teammate's version publishes the merge.
# Usage (on an X display of its own, e.g. through x11-run.sh): journey_collab.sh <orrinvale> <orrinvale-fakehost> [screenshot folder]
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
start_team_host "$fakehost" 127.0.0.2 "$token" "$work/host.log"
origin=$team_origin
port=${origin##*:}

OV_HOST=$origin OV_TOKEN=$token OV_TRACE_EVENTS=1 "$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids="$pids $app_pid"
wait_for 30 grep -q "ov-trace: status: connected" "$work/app.err" || fail "the app did not connect"
wait_for 20 has_main_window || fail "no main window"
window=$(main_window)

# The team's repository as it stands, and the page the site's address serves.
team_git() { git -c "http.extraHeader=Authorization: Bearer $token" -c user.email=sam@example.com "$@"; }
page() { curl --silent --noproxy '*' --max-time 30 -H "Host: team-docs.localhost:$port" "$origin/$1"; }

# --- The link clones the site into ~/Orrinvale (a second launch hands it to the running app).
OV_HOST=$origin OV_TOKEN=$token "$app" "orrinvale://open?site=team-docs" >"$work/link.out" 2>&1 ||
    fail "the second launch did not hand the link over: $(cat "$work/link.out")"
clone=$HOME/Orrinvale/team-docs
wait_for 60 test -f "$clone/index.html" || fail "the link did not clone team-docs into $clone"
wait_for 30 test -d "$clone/.git" || fail "$clone is no checkout"

# --- Published with a secret and a package folder beside the edit.
printf 'STRIPE_SECRET=sk_live_journey\n' >"$clone/.env"
mkdir -p "$clone/node_modules/lib"
printf 'module.exports = 1;\n' >"$clone/node_modules/lib/index.js"
printf '<h1>Team docs, edited</h1>\n' >"$clone/index.html"
printf 'notes\n' >"$clone/notes.html"
# deploy_clone: Ctrl+D, the clone's path pasted into the folder chooser, Return, Return on the sheet.
# Counts the traces, which the first round has already written once.
deploy_clone() {
    choosers=$(count "window shown: QFileDialog" "$work/app.err")
    begun=$(count "ov-trace: deploy: team-docs from $clone\$" "$work/app.err")
    sheets=$(count "window shown: DeploySheet" "$work/app.err")
    xdotool windowfocus --sync "$window"
    xdotool key ctrl+d
    wait_for 20 at_least "window shown: QFileDialog" "$work/app.err" $((choosers + 1)) ||
        fail "Ctrl+D did not open the folder chooser"
    focus_shown QFileDialog
    paste_into_chooser "$clone"
    for attempt in 1 2 3; do
        xdotool key Return
        wait_for 15 at_least "ov-trace: deploy: team-docs from $clone\$" "$work/app.err" $((begun + 1)) && break
    done
    wait_for 20 at_least "window shown: DeploySheet" "$work/app.err" $((sheets + 1)) || fail "no deploy sheet"
    focus_shown DeploySheet
    xdotool key Return
}
deploy_clone
wait_for 60 grep -q "ov-trace: deploy: success " "$work/app.err" || fail "publishing the linked folder did not succeed"
shot published
focus_shown DeploySheet
xdotool key Return
wait_for 20 grep -q "ov-trace: deploy: closed" "$work/app.err" || fail "Done did not close the deploy sheet"
wait_for 30 sh -c "curl --silent --noproxy '*' -H 'Host: team-docs.localhost:$port' '$origin/' | grep -q 'Team docs, edited'" ||
    fail "the site's address does not serve the edit: $(page '')"
team_git clone --quiet "$origin/git/team-docs" "$work/team" || fail "cannot clone the team's repository"
for left_out in .env node_modules; do
    [ ! -e "$work/team/$left_out" ] || fail "$left_out reached the team's repository"
done
[ -f "$work/team/notes.html" ] || fail "notes.html did not reach the team's repository"

# --- A teammate deletes notes.html and edits the page; the user edits both.
teammate=$(printf 'Sam \342\200\256eeL\342\200\254 Lee')
(cd "$work/team" && git rm --quiet notes.html && printf '<h1>Their docs</h1>\n' >index.html &&
    team_git -c "user.name=$teammate" commit --quiet -am "Tidy up" && team_git push --quiet origin main) ||
    fail "the teammate's push failed"
printf '<h1>My docs</h1>\n' >"$clone/index.html"
printf 'my notes\n' >"$clone/notes.html"
deploy_clone
wait_for 60 grep -q "ov-trace: window shown: ConflictSheet" "$work/app.err" || fail "no conflict sheet"
focus_shown ConflictSheet
shot conflict

# The first button copies the prompt, which names the files once the sheet has listed them from the
# folder: it is pressed until it does. The override shows as an escape, never as itself.
wait_for 60 sh -c "xdotool key space; xclip -selection clipboard -o 2>/dev/null | grep -q 'notes.html'"
prompt=$(xclip -selection clipboard -o)
printf '%s' "$prompt" | grep -q 'has two versions' || fail "no prompt on the clipboard: $prompt"
printf '%s' "$prompt" | grep -q "$(printf '\342\200\256')" && fail "the prompt carries the teammate's override raw: $prompt"
printf '%s' "$prompt" | grep -q 'notes.html' || fail "the prompt does not name notes.html: $prompt"
echo "clipboard: $prompt"

# Tab to "Keep mine", Tab to the teammate's button, Space: once the publish that met the conflict
# has ended, the keep buttons take the focus.
wait_for 30 sh -c "tail -n 3 '$work/host.log' | grep -q 'GET /api/libs'"
wait_for 30 collab_idle team-docs || fail "collaboration work on team-docs did not end: $(busy_since team-docs 0 | tail -n 1)"
shot before-keep
xdotool key Tab Tab space
wait_for 60 sh -c "[ ! -e '$clone/notes.html' ] && [ ! -e '$clone/.git/MERGE_HEAD' ]" ||
    fail "keeping the teammate's version did not settle the conflict"
wait_for 60 sh -c "curl --silent --noproxy '*' -H 'Host: team-docs.localhost:$port' '$origin/' | grep -q 'Their docs'" ||
    fail "keeping the teammate's version did not publish it: $(page '')"
[ ! -e "$clone/.git/MERGE_HEAD" ] || fail "a merge is still in progress"
(cd "$work/team" && team_git pull --quiet --no-rebase origin main) || fail "cannot bring the team's repository up to date"
[ ! -e "$work/team/notes.html" ] || fail "notes.html is back in the team's repository"
[ ! -e "$work/team/.env" ] || fail ".env reached the team's repository"
shot settled

stop_app "$app_pid"
echo "collaboration journey passed"
exit 0
