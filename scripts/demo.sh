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

# A folder to deploy: a page, a stylesheet and an image, and what a deploy leaves out (a hidden
# file and node_modules/).
sample="$demo/home/sample-site"
mkdir -p "$sample/node_modules/left-out"
cat >"$sample/index.html" <<'PAGE'
<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Sample site</title>
<link rel="stylesheet" href="style.css">
</head>
<body>
<img src="logo.svg" alt="" width="64" height="64">
<h1>Sample site</h1>
<p>Deployed from the demo's home folder.</p>
</body>
</html>
PAGE
printf 'body { font-family: sans-serif; margin: 3rem; color: #223; }\nimg { float: left; margin-right: 1rem; }\n' \
    >"$sample/style.css"
cat >"$sample/logo.svg" <<'IMAGE'
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><circle cx="32" cy="32" r="28" fill="#3b6fd8"/><path d="M20 34l8 8 16-18" fill="none" stroke="#fff" stroke-width="6"/></svg>
IMAGE
printf 'API_KEY=never-deployed\n' >"$sample/.env"
printf 'module.exports = "never deployed";\n' >"$sample/node_modules/left-out/index.js"

host_pid=""
bus_pid=""
cleanup() {
    if [ -n "$host_pid" ]; then
        kill "$host_pid" 2>/dev/null
        wait "$host_pid" 2>/dev/null
    fi
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    rm -rf "$demo"
}
trap cleanup EXIT
# A closed terminal (SIGHUP) too: the app, which got it as well, is let finish first.
trap 'exit 130' INT TERM
trap 'exit 129' HUP

# 127.0.0.2 (any 127.x address reaches this machine on Linux): on 127.0.0.1 or a localhost name the
# app would take the host for a local development platform, which it does not offer to sign out of.
token=demo-token
"$fakehost" --address 127.0.0.2 --port 0 --token "$token" >"$demo/host.log" 2>&1 &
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
# Signed in as a person is after the browser sign-in: the token is stored for the host, not given in
# OV_TOKEN (which would outlast a sign-out).
mkdir -p "$demo/home/.config/ov"
(umask 077 && printf '{\n  "host": "%s",\n  "tokens": {\n    "%s": "%s"\n  }\n}\n' "$origin" "$origin" "$token" \
    >"$demo/home/.config/ov/config.json")
echo "Demo platform host on $origin (home folder $demo/home)"
echo "Sample site to deploy: $sample (Ctrl+D, or drop it on the window)"

# The app's environment: the throw-away folders and the demo host.
app_env=(HOME="$demo/home" XDG_CONFIG_HOME="$demo/config" XDG_CACHE_HOME="$demo/cache" XDG_DATA_HOME="$demo/data"
    XDG_RUNTIME_DIR="$demo/runtime" OV_HOST="$origin" OV_TOKEN="")
# Without a session bus the app's first D-Bus call would start one for the display, which would outlive
# the app: it gets a bus of its own instead, ended with the demo.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    bus=$(env "${app_env[@]}" dbus-daemon --session --fork --print-address=1 --print-pid=1) || exit 1
    bus_pid=${bus##*$'\n'}
    app_env+=(DBUS_SESSION_BUS_ADDRESS="${bus%%$'\n'*}")
fi
env "${app_env[@]}" "$app" "$@"
