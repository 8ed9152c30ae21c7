# Shared by the tests that run the app on a real X display; sourced, not run.
# Sets $work (a scratch folder) and $pids (processes to stop on exit: add with pids="$pids $!").
work=$(mktemp -d "${TMPDIR:-/tmp}/ov-smoke.XXXXXX") || exit 1
pids=""

cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null; done
    for pid in $pids; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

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

main_window() { xdotool search --onlyvisible --name '^Orrinvale$' | head -n 1; }
has_main_window() { [ -n "$(main_window)" ]; }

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
