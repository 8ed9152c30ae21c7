# Shared pieces of the tests that run the app on a real X display (sourced, not run). The sourcing
# script sets `work` (its scratch folder) and `pids` (processes to stop on exit), and defines fail().

# wait_for <seconds> <command…>: retries the command every 0.2 s.
wait_for() {
    tries=$(($1 * 5)); shift
    while [ "$tries" -gt 0 ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.2
        tries=$((tries - 1))
    done
    return 1
}

count() { grep -c -- "$1" "$2" 2>/dev/null || true; }
# What the filter and the field of the folder chooser shown last last held, from the app's trace (a
# chooser shown before does not count: the same path may have been chosen there).
last_filter() { sed -n 's/^ov-trace: filter: //p' "$work/app.err" | tail -n 1; }
filter_is() { [ "$(last_filter)" = "$1" ]; }
chooser_field() {
    awk '/^ov-trace: window shown: QFileDialog / { field = "" }
         /^ov-trace: folder chooser field: / { field = substr($0, 33) }
         END { print field }' "$work/app.err"
}
chooser_holds() { [ "$(chooser_field)" = "$1" ]; }

# paste_into_chooser <path>: puts the path in the folder chooser's field (which has the keyboard) in
# one paste, and waits until the field holds exactly it. Typed key by key, each folder the path passes
# through is looked up as it appears, and on a loaded machine one the chooser's list selected meanwhile
# can stay selected or be written back into the field; a paste gives it the whole path at once. A
# paste that has not reached the field is made again over whatever it holds. The clipboard's owner
# runs until the field holds the path.
paste_into_chooser() {
    printf '%s' "$1" | xclip -selection clipboard -quiet >/dev/null 2>&1 &
    clip=$!
    pids="$pids $clip"
    wait_for 20 sh -c "[ \"\$(xclip -selection clipboard -o)\" = \"\$1\" ]" - "$1" ||
        fail "the clipboard does not hold $1"
    for attempt in 1 2 3; do
        xdotool key ctrl+a ctrl+v
        wait_for 20 chooser_holds "$1" && break
    done
    kill "$clip"
    ended "$clip"
    chooser_holds "$1" || fail "the chooser's field holds “$(chooser_field)”, not the pasted path"
}

# choose_folder <path> <site name>: in the folder chooser on screen, pastes the path and presses Return
# once the field holds all of it; Return again while the chooser is still up and no deploy has begun
# (an open completion list takes a Return to close itself). Fails unless a deploy proposing the name
# begins.
choose_folder() {
    focus_shown QFileDialog
    chooser=$(shown_window QFileDialog)
    paste_into_chooser "$1"
    for attempt in 1 2 3; do
        xdotool key Return
        wait_for 15 grep -q "ov-trace: deploy: $2 from $1\$" "$work/app.err" && return 0
        xwininfo -id "$chooser" 2>/dev/null | grep -q "IsViewable" || break
    done
    fail "choosing $1 did not start a deploy proposing $2"
}
at_least() { [ "$(count "$1" "$2")" -ge "$3" ]; }
main_window() { xdotool search --onlyvisible --name '^Orrinvale$' | head -n 1; }
has_main_window() { [ -n "$(main_window)" ]; }

stop_all() {
    for pid in $pids; do kill "$pid" 2>/dev/null; done
    for pid in $pids; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}

# A system tray of the XEmbed kind (trayer), not a StatusNotifier host. A trayer that did not come up
# is started again.
start_tray() {
    unset DBUS_SESSION_BUS_ADDRESS
    for attempt in 1 2 3; do
        trayer --edge top --align right --widthtype request --height 28 --transparent false --tint 0x303040 \
            >"$work/trayer.log" 2>&1 &
        tray_pid=$!
        if wait_for 10 sh -c "xwininfo -root -tree | grep -qi trayer || ! kill -0 $tray_pid"; then
            if kill -0 "$tray_pid" 2>/dev/null; then
                pids="$pids $tray_pid"
                return 0
            fi
        fi
        kill "$tray_pid" 2>/dev/null
        wait "$tray_pid" 2>/dev/null
    done
    fail "the tray did not start: $(cat "$work/trayer.log")"
}

# start_window_manager: openbox, as a desktop has one: it hands the keyboard to windows as they come
# and go, and without one nothing does.
start_window_manager() {
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids="$pids $!"
    wm_pid=$!
    wait_for 10 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || {
        # Whether it ended or never took the display, and what it said.
        kill -0 "$wm_pid" 2>/dev/null && state="still running" || state="ended"
        fail "openbox did not start ($state): $(tail -c 2000 "$work/openbox.log" 2>/dev/null)"
    }
}

# start_host <orrinvale-fakehost> <token>: the stand-in host on a free port; sets `origin`.
start_host() {
    "$1" --port 0 --token "$2" >"$work/host.log" 2>&1 &
    pids="$pids $!"
    wait_for 20 grep -q "listening on http" "$work/host.log" || fail "the stand-in host did not start"
    origin=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/host.log" | head -n 1)
}

# start_team_host <orrinvale-fakehost> <address> <token> <log>: a team's stand-in host on <address>
# (not 127.0.0.1, which the app takes for a local platform) with the demo team, logging to <log>;
# sets `team_origin` and `last_host_pid`.
start_team_host() {
    "$1" --address "$2" --port 0 --token "$3" >"$4" 2>&1 &
    pids="$pids $!"
    last_host_pid=$!
    wait_for 20 grep -q "listening on http" "$4" || fail "the stand-in host on $2 did not start"
    team_origin=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$4" | head -n 1)
}

# ended <pid>: waits for a process started here and gives its exit status; it is no longer stopped on exit.
ended() {
    wait "$1"
    ended_status=$?
    pids=$(echo "$pids" | sed "s/ $1\b//")
    return $ended_status
}

# stop_app <pid>: ends the app as a session that ends does (SIGTERM); it must leave through its event
# loop with status 0, not crash or be killed.
stop_app() {
    kill -TERM "$1"
    ended "$1" || fail "the app ended with status $ended_status on SIGTERM"
}

# start_app_with_tray <orrinvale> <orrinvale-fakehost>: the tray, the stand-in host and the app against
# it, tracing to $work/app.err; returns once the app is connected and has its tray icon. Sets $origin
# and $app_pid.
start_app_with_tray() {
    export QT_QPA_PLATFORM=xcb
    start_tray
    start_host "$2" smoke-token
    OV_HOST=$origin OV_TOKEN=smoke-token OV_TRACE_EVENTS=1 "$1" >"$work/app.out" 2>"$work/app.err" &
    app_pid=$!
    pids="$pids $app_pid"
    wait_for 20 grep -q "ov-trace: status: connected" "$work/app.err" || fail "the refresh did not reach connected"
    grep -q "ov-trace: tray: available" "$work/app.err" || fail "no system tray seen"
}

# shown_window <class>: the X window of the app's window of that class shown last (from the trace).
shown_window() { sed -n "s/^ov-trace: window shown: $1 id \([0-9]*\) .*/\1/p" "$work/app.err" | tail -n 1; }
# focus_shown <class>: gives the keyboard focus to that window, as a click on it would. The trace
# says "shown" when Qt shows it; on a loaded machine the window manager may map it a little later,
# and focusing an unmapped window fails, so it is tried again until it is mapped.
focus_shown() {
    id=$(shown_window "$1")
    [ -n "$id" ] || fail "no $1 window to focus"
    wait_for 15 xdotool windowfocus --sync "$id" || fail "cannot focus the $1 window"
}

# collab_settled <site>: the collaboration work on <site> begun since the trace's line <from> (a
# number of lines) is over: a later "collab busy" line held the site and the last one leaves it out.
busy_since() { tail -n +"$(($2 + 1))" "$work/app.err" | sed -n 's/^ov-trace: collab busy:\(.*\)$/\1 /p'; }
collab_settled() {
    busy_since "$1" "$2" | grep -q " $1 " && ! busy_since "$1" "$2" | tail -n 1 | grep -q " $1 "
}
# collab_idle <site>: no collaboration work on <site> is under way now.
collab_idle() { ! busy_since "$1" 0 | tail -n 1 | grep -q " $1 "; }
trace_lines() { wc -l <"$work/app.err"; }
# is_active <window>: the window manager has given that window the keyboard.
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

# ---- The tray and buttons the app traces (journeys that start the tray with start_tray) ----

viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }

# click_button <window> <settings|panel> <object name> <label>: once the button reads <label> where the
# app last drew the window, clicks its middle there.
button_line() { grep "^ov-trace: $1: button $2 " "$work/app.err" | tail -n 1; }
button_reads() { button_line "$1" "$2" | grep -qF " “$3” at "; }
click_button() {
    wait_for 10 button_reads "$2" "$3" "$4" || fail "the $2's $3 does not read “$4”: $(button_line "$2" "$3")"
    line=$(button_line "$2" "$3")
    set -- "$1" $(echo "$line" | sed -n 's/.* at \([0-9]*\),\([0-9]*\) \([0-9]*\)x\([0-9]*\)$/\1 \2 \3 \4/p')
    [ $# -eq 5 ] || fail "no place for the button: $line"
    xdotool mousemove --window "$1" $(($2 + $4 / 2)) $(($3 + $5 / 2)) click 1
}

# The tray icon sits in trayer's strip, the only icon there.
strip() {
    xwininfo -root -tree | grep '("panel" "trayer")' | head -n 1 |
        sed -n 's/.* \([0-9]*\)x\([0-9]*\)+[-0-9]*+[-0-9]*  *+\([-0-9]*\)+\([-0-9]*\).*/\1 \2 \3 \4/p'
}
docked() { set -- $(strip); [ "${1:-0}" -gt 8 ]; }
# open_panel: a click on the tray icon opens the panel; sets $panel. The panel shown before must have
# closed first, or the click would close it. A click just after it closed is taken for the one that
# closed it and does nothing, as it does for a person, who clicks again; so does this.
open_panel() {
    opened=$(count "ov-trace: panel: opened" "$work/app.err")
    [ -z "${panel:-}" ] || wait_for 20 sh -c "! xwininfo -id $panel 2>/dev/null | grep -q IsViewable" ||
        fail "the panel shown before did not close"
    wait_for 10 docked || fail "the icon did not dock in the tray: $(strip)"
    set -- $(strip)
    for attempt in 1 2 3; do
        xdotool mousemove $(($3 + $1 / 2)) $(($4 + $2 / 2)) click 1
        wait_for 10 at_least "ov-trace: panel: opened" "$work/app.err" $((opened + 1)) && break
        # A slow panel that opened after all is not clicked away again.
        [ -n "$(shown_window TrayPanel)" ] && xwininfo -id "$(shown_window TrayPanel)" 2>/dev/null |
            grep -q IsViewable && break
    done
    at_least "ov-trace: panel: opened" "$work/app.err" $((opened + 1)) ||
        fail "a click on the tray icon did not open the panel"
    panel=$(shown_window TrayPanel)
}
