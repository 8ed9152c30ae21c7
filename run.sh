#!/usr/bin/env bash
# Installs what is missing, builds a release and starts the app.
# ./run.sh --demo starts it against the stand-in platform host and its demo team instead, with a
# throw-away home folder.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
ensure_packages

demo=0
if [ "${1:-}" = "--demo" ]; then
    demo=1
    shift
fi

build=build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF >/dev/null
if [ "$demo" -eq 1 ]; then
    # One target a call: two goals in one make call could be built side by side.
    cmake --build "$build" -j"$(nproc)" --target orrinvale
    cmake --build "$build" -j"$(nproc)" --target orrinvale-fakehost
    exec scripts/demo.sh "$build/orrinvale" "$build/tools/orrinvale-fakehost" "$@"
fi
cmake --build "$build" -j"$(nproc)" --target orrinvale
exec "$build/orrinvale" "$@"
