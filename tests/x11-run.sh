#!/bin/sh
# Runs a command on a virtual X display of its own. The display number is drawn at random from a
# wide range rather than taken as the lowest free one: a number just given up may still be in the
# hands of a server that is shutting down and removes its socket as the next one starts. Xvfb says
# the number once it is ready (-displayfd). Without -noreset the server resets whenever its last client
# leaves, and closes a connection that arrives meanwhile: a window manager started while a probe
# such as xprop comes and goes then cannot open the display.
# Usage: x11-run.sh <command…>
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/ov-x11.XXXXXX") || exit 1
server=""
attempt=0
while [ "$attempt" -lt 20 ]; do
    attempt=$((attempt + 1))
    number=$(($(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 50000 + 1000))
    : >"$dir/display"
    Xvfb ":$number" -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
    server=$!
    tries=100
    while [ ! -s "$dir/display" ] && [ "$tries" -gt 0 ] && kill -0 "$server" 2>/dev/null; do
        sleep 0.1
        tries=$((tries - 1))
    done
    [ -s "$dir/display" ] && break
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=""
done
if [ -z "$server" ]; then
    echo "x11-run: no X server could be started" >&2
    cat "$dir/xvfb.log" >&2
    rm -rf "$dir"
    exit 1
fi
DISPLAY=:$(head -n 1 "$dir/display")
export DISPLAY
"$@"
rc=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
# dbus-launch (which starts a session bus for the display when a program has none) ends once the
# display has gone, a moment after the server: it is waited for, so that nothing is left running.
for file in $(grep -lszxF "DISPLAY=$DISPLAY" /proc/[0-9]*/environ); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = dbus-launch ] && timeout 30 tail -s 0.1 --pid="$pid" -f /dev/null
done
rm -rf "$dir"
exit $rc
