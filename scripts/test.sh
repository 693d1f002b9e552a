#!/usr/bin/env bash
# Sets up, builds everything (the programs and every test program) and runs every test;
# without arguments also the backup-archive, wait box and server-thread tests under
# ThreadSanitizer (build-tsan/).
# Exits non-zero on any failure. Arguments go to ctest (e.g. -R tray_test_mainform).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/deps.sh

build=${KELVANE_BUILD_DIR:-$here/build}
jobs=${KELVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "test.sh: building the programs and the tests in $build with $jobs jobs ..."
cmake --build "$build" -j "$jobs"
# A whole run also checks the threads of the cabinet writer, of the statements' wait box
# and of the client layer's connections: those tests alone, under ThreadSanitizer, in a
# small build of their own; a report fails the run. It runs first so that the whole suite's summary is
# the last thing printed.
tsan_status=0
if [ $# -eq 0 ]; then
  tsan=${KELVANE_TSAN_BUILD_DIR:-$here/build-tsan}
  echo "test.sh: the backup-archive, wait box and server-thread tests under ThreadSanitizer in $tsan ..."
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_TSAN=ON >/dev/null
  cmake --build "$tsan" -j "$jobs"
  (cd "$tsan" && ctest --output-on-failure) || tsan_status=$?
fi

(cd "$build" && ctest --output-on-failure -j "$jobs" "$@")
if [ "$tsan_status" -ne 0 ]; then
  echo "test.sh: a test failed under ThreadSanitizer (above)" >&2
  exit "$tsan_status"
fi
