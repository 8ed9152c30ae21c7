#!/bin/sh
# Runs one test program with a throw-away home, config and runtime folder.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ov-test.XXXXXX") || exit 1
mkdir -p "$tmp/home" "$tmp/config" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_TERMINAL_PROMPT=0
export LANG=en_US.UTF-8 LC_ALL=C.UTF-8 TZ=UTC
unset OV_HOST OV_TOKEN OV_ONBOARDING OV_DEV
"$@"
rc=$?
rm -rf "$tmp"
exit $rc
