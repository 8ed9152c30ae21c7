# Shared by the tests that run the app on a real X display; sourced, not run.
# Sets $work (a scratch folder) and $pids (processes to stop on exit: add with pids="$pids $!"),
# and brings in the X session helpers.
work=$(mktemp -d "${TMPDIR:-/tmp}/ov-smoke.XXXXXX") || exit 1
pids=""

. "$(dirname "$0")/x11_session.sh"
trap stop_all EXIT
