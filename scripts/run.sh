#!/usr/bin/env bash
# Sets up, builds everything (both programs and the tests) and starts Kelvane.
# Arguments are passed on to Kelvane (any argument starts its command-line mode).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/deps.sh
build=${KELVANE_BUILD_DIR:-$here/build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"

exec "$build/app/kelvane/kelvane" "$@"
