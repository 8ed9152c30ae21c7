#!/bin/sh
# Runs one test program with a throw-away home, config, runtime and temporary folder. The test fails
# when it leaves anything in its temporary folder or a process running: a leak is named, not hidden.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ov-test.XXXXXX") || exit 1
mkdir -p "$tmp/home" "$tmp/config" "$tmp/runtime" "$tmp/tmp"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" TMPDIR="$tmp/tmp"
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_TERMINAL_PROMPT=0
export LANG=en_US.UTF-8 LC_ALL=C.UTF-8 TZ=UTC
unset OV_HOST OV_TOKEN OV_ONBOARDING OV_DEV
"$@"
rc=$?

# Names that are not UTF-8 shown as escapes (-b).
left=$(ls -Ab "$tmp/tmp")
if [ -n "$left" ]; then
    echo "run-isolated: left behind in TMPDIR:" >&2
    printf '%s\n' "$left" | sed 's/^/  /' >&2
    rc=1
fi
# Whatever the test started inherits one of the folders above. Only grep runs meanwhile, without
# them, so as not to find itself.
running=$(env -u HOME -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR -u TMPDIR grep -lsF "=$tmp/" /proc/[0-9]*/environ)
if [ -n "$running" ]; then
    echo "run-isolated: left running:" >&2
    for file in $running; do
        pid=${file#/proc/}
        ps -o pid=,args= -p "${pid%/environ}" >&2
    done
    rc=1
fi
rm -rf "$tmp"
exit $rc
