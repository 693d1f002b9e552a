#!/usr/bin/env bash
# Sets up, builds and starts Kelvane.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/deps.sh
build=${KELVANE_BUILD_DIR:-$here/build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"

if [ -x "$build/app/kelvane/kelvane" ]; then
  exec "$build/app/kelvane/kelvane" "$@"
fi
echo "Kelvane has no main window yet: the build and its libraries are ready, and"
echo "scripts/test.sh runs them. Brenwick, the tray program, is built when present."
exit 0
