#!/bin/bash
# The main window's lists against the mariadb client: the tree with 2,000 databases, the
# table list with 20,000 and with 200 tables. Starts a throwaway server of its own.
#   bench/shell/run.sh [DATABASES] [TABLES]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dbs=${1:-2000}
tables=${2:-20000}
build="$root/build-bench-shell"
srv=$(mktemp -d /tmp/kelvane-bench.XXXXXX)
trap '"$root/scripts/test-server.sh" stop "$srv" >/dev/null 2>&1 || true; rm -rf "$srv"' EXIT

cmake -S "$root/bench/shell" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_shell_lists >/dev/null
"$root/scripts/test-server.sh" start "$srv" -- --table-open-cache=40000 --open-files-limit=65535 >/dev/null
port=$(cat "$srv/port")
# Settings of their own: the user's saved connections stay out of the measurement.
export XDG_CONFIG_HOME="$srv/config" XDG_DATA_HOME="$srv/share"
sql() { mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot "$@"; }

seq -f "create database db_%05g;" 1 "$dbs" | sql
make_tables() {  # DATABASE COUNT
  sql -e "create database $1"
  seq -f "create table t_%06g (id int primary key) engine=MEMORY;" 1 "$2" | sql "$1"
}
make_tables big "$tables"
make_tables small 200

echo "== $tables tables"
"$build/bench_shell_lists" 127.0.0.1 "$port" big 5
echo "== 200 tables"
"$build/bench_shell_lists" 127.0.0.1 "$port" small 5
