#!/bin/sh
# A first run as a new user makes it, on a real X display with a system tray, against the stand-in
# platform host program: the welcome step shows, Return moves through the steps, "Sign in…" opens
# the browser (a stand-in that fetches the sign-in address and follows the redirect back to the
# app), the step shows the account as signed in, the token is stored in the configuration file
# readable by its owner only, and finishing shows the main window's content.
# Usage (on an X display of its own, e.g. through x11-run.sh): journey_onboarding.sh <orrinvale> <orrinvale-fakehost> [screenshot folder]
set -u
app=$1
fakehost=$2
shots=${3:-${OV_SMOKE_SCREENSHOTS:-}}
. "$(dirname "$0")/smoke_common.sh"

onboarding_is() { sed -n 's/^ov-trace: onboarding: //p' "$work/app.err" | tail -n 1 | grep -qx -- "$1"; }
last_onboarding() { sed -n 's/^ov-trace: onboarding: //p' "$work/app.err" | tail -n 1; }

export QT_QPA_PLATFORM=xcb
start_tray
start_host "$fakehost" first-run-token

# The desktop's browser is the stand-in, found first on the PATH.
export PATH="$(cd "$(dirname "$0")/browser" && pwd):$PATH"
export OV_BROWSER_LOG="$work/browser.log"

OV_ONBOARDING=1 OV_HOST=$origin OV_TRACE_EVENTS=1 "$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids="$pids $app_pid"
wait_for 10 has_main_window || fail "no main window"
window=$(main_window)

wait_for 10 onboarding_is "welcome, “Get started” enabled" || fail "no welcome step (last: $(last_onboarding))"
shot welcome
xdotool windowfocus --sync "$window"
xdotool key Return
wait_for 10 onboarding_is "setup, “Continue” enabled" || fail "Return did not lead to the setup step (last: $(last_onboarding))"
shot setup
xdotool key Return
wait_for 10 onboarding_is "signIn, “Sign in…” enabled" || fail "Return did not lead to the sign-in step (last: $(last_onboarding))"
shot sign-in

# Return signs in through the browser.
xdotool key Return
wait_for 10 grep -q "/auth/login" "$work/browser.log" || fail "the browser was not sent to the host's sign-in page"
wait_for 20 onboarding_is "signIn, “Open Orrinvale” enabled" || fail "the sign-in did not finish (last: $(last_onboarding))"
wait_for 20 grep -q "ov-trace: status: connected" "$work/app.err" || fail "the refresh did not reach connected"
shot signed-in

config="$HOME/.config/ov/config.json"
[ -f "$config" ] || fail "no configuration file at $config"
grep -q "first-run-token" "$config" || fail "the token is not in the configuration file"
[ "$(stat -c %a "$config")" = "600" ] || fail "the configuration file has mode $(stat -c %a "$config"), not 600"

# "Open Orrinvale" ends onboarding; the window shows the host's sites.
xdotool key Return
wait_for 10 grep -q "ov-trace: onboarding: finished" "$work/app.err" || fail "Return did not finish onboarding"
wait_for 20 sh -c "grep -q 'ov-trace: rows:.*hello-world@' '$work/app.err'" || fail "the main window does not show the sites"
shot finished

stop_app "$app_pid"
echo "first-run journey passed"
exit 0
