#!/usr/bin/env bash
# Installs what is missing, builds a release and starts the app.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
ensure_packages

build=build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target orrinvale
exec "$build/orrinvale" "$@"
