#!/bin/bash
# Prints the cost of Locate + Delete on an open dataset at 1,000 and 200,000 cached rows
# (medians of 5 alternated rounds of 200 deletes, with the spread). Starts a throwaway
# server of its own.
#   bench/dataset/delete.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench"
srv=$(mktemp -d /tmp/kelvane-bench.XXXXXX)
trap '"$root/scripts/test-server.sh" stop "$srv" >/dev/null 2>&1 || true; rm -rf "$srv"' EXIT

cmake -S "$root/bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_delete >/dev/null
"$root/scripts/test-server.sh" start "$srv" >/dev/null
port=$(cat "$srv/port")
mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot -e "create database bench"
"$build/bench_delete" 127.0.0.1 "$port" root bench
