# Shared by the tests that run the app on a real X display; sourced, not run.
# Sets $work (a scratch folder) and $pids (processes to stop on exit: add with pids="$pids $!"),
# and brings in the X session helpers.
work=$(mktemp -d "${TMPDIR:-/tmp}/ov-smoke.XXXXXX") || exit 1
pids=""
# The tests' screenshots may share one folder: each picture's name begins with its test's name.
test_name=$(basename "$0" .sh)

. "$(dirname "$0")/x11_session.sh"
trap stop_all EXIT

# fail <message>: says what went wrong with the app's and the host's output (and, with a screenshot
# folder in $shots, a picture of the screen), then ends the test. A script may define its own.
fail() {
    echo "FAIL: $*" >&2
    echo "--- app stderr" >&2; cat "$work/app.err" >&2 2>/dev/null
    echo "--- host log" >&2; cat "$work/host.log" >&2 2>/dev/null
    [ -n "${shots:-}" ] && mkdir -p "$shots" && import -window root "$shots/$test_name-failure.png"
    exit 1
}

# shot <name>: a picture of the whole screen in $shots (as <test>-<name>.png), when a screenshot folder
# was given.
shot() { [ -n "${shots:-}" ] && mkdir -p "$shots" && import -window root "$shots/$test_name-$1.png"; }

# A person who has been through onboarding before.
returning_user() {
    mkdir -p "${XDG_CONFIG_HOME:-$HOME/.config}/Orrinvale"
    printf '[General]\nonboardingCompleted=true\n' >"${XDG_CONFIG_HOME:-$HOME/.config}/Orrinvale/Orrinvale.conf"
}
