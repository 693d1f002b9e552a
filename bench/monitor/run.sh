#!/bin/bash
# The server monitor's process-list refresh of two local servers, offscreen: main-thread CPU
# time per refresh, the longest the event loop went without running, and wall time, beside
# `mariadb -e 'show full processlist'` on both servers; first with a few processes, then with
# PROCESSES idle connections on the first server. Medians of RUNS refreshes with the spread.
#   bench/monitor/run.sh [PROCESSES] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
procs=${1:-5000}
runs=${2:-9}
build="$root/build-bench-monitor"
a=$(mktemp -d /tmp/kelvane-bench.XXXXXX)
b=$(mktemp -d /tmp/kelvane-bench.XXXXXX)
trap 'for d in "$a" "$b"; do "$root/scripts/test-server.sh" stop "$d" >/dev/null 2>&1 || true; rm -rf "$d"; done' EXIT

cmake -S "$root/bench/monitor" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_monitor -- -l 12 >/dev/null
# A thread pool, so thousands of idle connections cost the server little.
"$root/scripts/test-server.sh" start "$a" -- --max-connections=$((procs + 100)) \
  --thread-handling=pool-of-threads --open-files-limit=$((procs + 1000)) >/dev/null
"$root/scripts/test-server.sh" start "$b" >/dev/null
pa=$(cat "$a/port") pb=$(cat "$b/port")
export XDG_CONFIG_HOME="$a/config" XDG_DATA_HOME="$a/share"
ulimit -n $((procs + 1000))

echo "== two servers, 20 idle connections on the first"
"$build/bench_monitor" 127.0.0.1 "$pa" "$pb" 20 "$runs"
echo "== $procs idle connections on the first server"
"$build/bench_monitor" 127.0.0.1 "$pa" "$pb" "$procs" "$runs"
