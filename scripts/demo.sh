#!/usr/bin/env bash
# Runs the app against the stand-in platform host and its demo team, with a throw-away home folder so
# the user's real configuration file, autostart entry and ~/Orrinvale are never touched. Quitting the
# app stops the host.
# Usage: demo.sh <orrinvale> <orrinvale-fakehost> [app arguments…]
set -uo pipefail
app=${1:?path of the app}
fakehost=${2:?path of the stand-in host}
shift 2

demo=$(mktemp -d "${TMPDIR:-/tmp}/orrinvale-demo.XXXXXX") || exit 1
mkdir -p "$demo/home" "$demo/config/Orrinvale" "$demo/cache" "$demo/data" "$demo/runtime"
chmod 700 "$demo" "$demo/runtime"
# The demo opens on the site list; onboarding can still be seen with OV_ONBOARDING=1.
printf '[General]\nonboardingCompleted=true\n' >"$demo/config/Orrinvale/Orrinvale.conf"

host_pid=""
cleanup() {
    if [ -n "$host_pid" ]; then
        kill "$host_pid" 2>/dev/null
        wait "$host_pid" 2>/dev/null
    fi
    rm -rf "$demo"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

token=demo-token
"$fakehost" --port 0 --token "$token" >"$demo/host.log" 2>&1 &
host_pid=$!
origin=""
for _ in $(seq 100); do
    origin=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$demo/host.log" | head -n 1)
    [ -n "$origin" ] && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$origin" ]; then
    echo "The stand-in platform host did not start:" >&2
    cat "$demo/host.log" >&2
    exit 1
fi
echo "Demo platform host on $origin (home folder $demo/home)"

HOME="$demo/home" XDG_CONFIG_HOME="$demo/config" XDG_CACHE_HOME="$demo/cache" XDG_DATA_HOME="$demo/data" \
    XDG_RUNTIME_DIR="$demo/runtime" OV_HOST="$origin" OV_TOKEN="$token" "$app" "$@"
