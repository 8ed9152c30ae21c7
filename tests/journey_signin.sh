#!/bin/sh
# Signing in through the browser as a person does it, on a real X display with a window manager
# (openbox) and a system tray, against the stand-in platform host program: from the first-run guide's
# sign-in step, from the settings window and from the tray panel. Each time the browser's window
# holds the focus, and the user has just worked in it, when the browser hands the session back: the
# window the sign-in was started from (the main window for the tray panel, which closes as it starts
# one) is then the active window again. Ctrl+W closes the settings window.
# Usage (on an X display of its own, e.g. through x11-run.sh): journey_signin.sh <orrinvale> <orrinvale-fakehost> [screenshot folder]
set -u
app=$1
fakehost=$2
shots=${3:-${OV_SMOKE_SCREENSHOTS:-}}
. "$(dirname "$0")/smoke_common.sh"

onboarding_is() { sed -n 's/^ov-trace: onboarding: //p' "$work/app.err" | tail -n 1 | grep -qx -- "$1"; }
last_onboarding() { sed -n 's/^ov-trace: onboarding: //p' "$work/app.err" | tail -n 1; }
last_status() { sed -n 's/^ov-trace: status: //p' "$work/app.err" | tail -n 1; }
status_is() { [ "$(last_status)" = "$1" ]; }
# sign_in_in_browser <n> <window> <what>: plays the browser for the n-th address the app sent it: its
# window comes to the front, the user clicks in it, then it loads the address, which leads back to the
# app's listener. <window> must then be the active window again.
sign_in_in_browser() {
    wait_for 10 sh -c "[ \$(wc -l <'$work/browser.log') -ge $1 ]" || fail "the browser was not opened from $3"
    address=$(sed -n "$1p" "$work/browser.log")
    xdotool windowactivate --sync "$browser" 2>/dev/null || fail "cannot bring the browser's window forward"
    wait_for 10 is_active "$browser" || fail "the browser's window did not take the focus"
    xdotool mousemove --window "$browser" 10 10 click 1
    signed_in=$(count "ov-trace: status: connected" "$work/app.err")
    curl -sS -L --max-time 20 -o /dev/null "$address" || fail "the sign-in address did not lead back to the app"
    wait_for 20 at_least "ov-trace: status: connected" "$work/app.err" $((signed_in + 1)) ||
        fail "the sign-in from $3 did not connect"
    wait_for 20 is_active "$2" || fail "$3 is not in front after the sign-in (active: $(xdotool getactivewindow 2>/dev/null))"
}

export QT_QPA_PLATFORM=xcb
start_window_manager
start_tray
# A team's host: 127.0.0.1 counts as a local platform, which offers no sign-in in Settings or the panel.
start_team_host "$fakehost" 127.0.0.2 signin-token "$work/host.log"
origin=$team_origin

# The desktop's browser: records the address; this script plays the rest of it.
mkdir "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$work/browser.log" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
: >"$work/browser.log"
export PATH="$work/bin:$PATH"

# The browser's window, another program's.
xmessage -name browser -title Browser "Sign in to the platform" >"$work/browser.err" 2>&1 &
pids="$pids $!"
wait_for 10 sh -c "xdotool search --name '^Browser\$'" || fail "no browser window: $(cat "$work/browser.err")"
browser=$(xdotool search --name '^Browser$' | head -n 1)

OV_ONBOARDING=1 OV_HOST=$origin OV_TRACE_EVENTS=1 "$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids="$pids $app_pid"
wait_for 10 has_main_window || fail "no main window"
main=$(main_window)

# --- The first-run guide: "Sign in…" on its last step; the keyboard is in the main window again after.
wait_for 10 onboarding_is "welcome, “Get started” enabled" || fail "no welcome step (last: $(last_onboarding))"
xdotool windowactivate --sync "$main"
xdotool key Return
wait_for 10 onboarding_is "setup, “Continue” enabled" || fail "Return did not lead to the setup step (last: $(last_onboarding))"
xdotool key Return
wait_for 10 onboarding_is "signIn, “Sign in…” enabled" || fail "Return did not lead to the sign-in step (last: $(last_onboarding))"
xdotool key Return
sign_in_in_browser 1 "$main" "the first-run guide"
shot guide-back
wait_for 10 onboarding_is "signIn, “Open Orrinvale” enabled" || fail "the guide does not offer to open the app (last: $(last_onboarding))"
xdotool key Return
wait_for 10 grep -q "ov-trace: onboarding: finished" "$work/app.err" || fail "Return did not reach the main window"

# --- The settings window, after signing out from the tray panel; Ctrl+W closes it afterwards.
open_panel
click_button "$panel" panel authButton "Sign out"
wait_for 10 status_is signedOut || fail "the panel's “Sign out” did not sign out (status: $(last_status))"
xdotool windowactivate --sync "$main"
xdotool key ctrl+comma
wait_for 10 grep -q "ov-trace: settings: shown" "$work/app.err" || fail "Ctrl+, did not open the settings"
settings=$(shown_window SettingsWindow)
wait_for 10 is_active "$settings" || fail "the settings window is not in front"
click_button "$settings" settings signInButton "Sign In…"
sign_in_in_browser 2 "$settings" "the settings window"
shot settings-back
xdotool key ctrl+w
wait_for 10 sh -c "! xwininfo -id $settings 2>/dev/null | grep -q IsViewable" || fail "Ctrl+W did not close the settings window"
viewable "$main" || fail "Ctrl+W in the settings window closed the main window too"

# --- The tray panel, opened while the browser is in front: the main window comes back.
open_panel
click_button "$panel" panel authButton "Sign out"
wait_for 10 status_is signedOut || fail "the panel's “Sign out” did not sign out (status: $(last_status))"
xdotool windowactivate --sync "$browser"
open_panel
click_button "$panel" panel authButton "Sign in…"
sign_in_in_browser 3 "$main" "the tray panel"
shot panel-back

stop_app "$app_pid"
echo "sign-in journey passed"
exit 0
