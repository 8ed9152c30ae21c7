#!/bin/sh
# Holding Return down on the deploy sheet as a person does, on a real X display with key auto-repeat
# on, against a stand-in host that refuses every upload: the key held over the confirm phase and on
# over the refusal deploys once, however long it stays down (its repeats neither press "Try again"
# nor deploy again), and plain presses after it still act.
# Usage (on an X display of its own, e.g. through x11-run.sh): journey_heldreturn.sh <orrinvale> <orrinvale-fakehost> [screenshot folder]
set -u
app=$1
fakehost=$2
shots=${3:-${OV_SMOKE_SCREENSHOTS:-}}
. "$(dirname "$0")/smoke_common.sh"

deploys() { count "^POST /api/deploy" "$work/host.log"; }
failures() { count "ov-trace: deploy: failure" "$work/app.err"; }
last_phase() { sed -n 's/^ov-trace: deploy: \(confirm\|deploying\|success\|failure\).*/\1/p' "$work/app.err" | tail -n 1; }
phase_is() { [ "$(last_phase)" = "$1" ]; }
deploys_are() { [ "$(deploys)" -eq "$1" ]; }

# The stand-in host program, told to refuse uploads.
cat >"$work/refusing-host" <<SCRIPT
#!/bin/sh
exec "$fakehost" --refuse-deploys "\$@"
SCRIPT
chmod +x "$work/refusing-host"

returning_user
start_app_with_tray "$app" "$work/refusing-host"
if command -v xset >/dev/null 2>&1; then xset r on; fi
wait_for 10 has_main_window || fail "no main window"
window=$(main_window)

mkdir -p "$work/held-key"
printf '<h1>held</h1>\n' >"$work/held-key/index.html"
xdotool windowfocus --sync "$window"
xdotool key ctrl+d
wait_for 10 grep -q "ov-trace: window shown: QFileDialog" "$work/app.err" || fail "Ctrl+D did not open the folder chooser"
choose_folder "$work/held-key" held-key
wait_for 10 grep -q "ov-trace: window shown: DeploySheet" "$work/app.err" || fail "no deploy sheet"
focus_shown DeploySheet

# --- Return held for two seconds: the refusal arrives while the key is still down.
xdotool keydown Return
sleep 2
xdotool keyup Return
wait_for 10 phase_is failure || fail "the refused deploy did not end in its failure (last phase: $(last_phase))"
sleep 1
shot held-return
[ "$(deploys)" -eq 1 ] || fail "one held Return sent $(deploys) deploys"
[ "$(failures)" -eq 1 ] || fail "one held Return went through $(failures) failures"
phase_is failure || fail "after the held Return the sheet shows the $(last_phase) phase, not the failure"

# --- Plain presses still act: "Try again", then one more deploy.
xdotool key Return
wait_for 10 phase_is confirm || fail "Return did not press \"Try again\" (last phase: $(last_phase))"
sleep 0.3
xdotool key Return
wait_for 10 deploys_are 2 || fail "Return on the confirm phase sent $(deploys) deploys in all, not 2"
wait_for 10 phase_is failure || fail "the second deploy did not end in its failure (last phase: $(last_phase))"

stop_app "$app_pid"
echo "held Return journey passed"
exit 0
