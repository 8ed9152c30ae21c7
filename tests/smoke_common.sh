# Pieces the smoke tests share; sourced, never run. The sourcing script sets $work, its scratch
# folder, and may define its own cleanup and fail after sourcing.
pids=""

cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null; done
    for pid in $pids; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}

fail() {
    echo "FAIL: $*" >&2
    echo "--- app stderr" >&2; cat "$work/app.err" >&2 2>/dev/null
    echo "--- host log" >&2; cat "$work/host.log" >&2 2>/dev/null
    exit 1
}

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
at_least() { [ "$(count "$1" "$2")" -ge "$3" ]; }

# start_app_with_tray <orrinvale> <orrinvale-fakehost>: a real system tray (trayer), the stand-in host
# and the app against it, tracing to $work/app.err; returns once the app is connected and has its
# tray icon. Sets $origin and $app_pid.
start_app_with_tray() {
    export QT_QPA_PLATFORM=xcb
    unset DBUS_SESSION_BUS_ADDRESS # the XEmbed tray of trayer, not a StatusNotifier host

    trayer --edge top --align right --widthtype request --height 28 --transparent false --tint 0x303040 \
        >"$work/trayer.log" 2>&1 &
    pids="$pids $!"
    wait_for 10 sh -c 'xwininfo -root -tree | grep -qi trayer' || fail "the tray did not start"

    "$2" --port 0 --token smoke-token >"$work/host.log" 2>&1 &
    pids="$pids $!"
    wait_for 20 grep -q "listening on http" "$work/host.log" || fail "the stand-in host did not start"
    origin=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/host.log" | head -n 1)

    OV_HOST=$origin OV_TOKEN=smoke-token OV_TRACE_EVENTS=1 "$1" >"$work/app.out" 2>"$work/app.err" &
    app_pid=$!
    pids="$pids $app_pid"

    wait_for 20 grep -q "ov-trace: status: connected" "$work/app.err" || fail "the refresh did not reach connected"
    grep -q "ov-trace: tray: available" "$work/app.err" || fail "no system tray seen"
}
