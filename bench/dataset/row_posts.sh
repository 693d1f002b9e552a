#!/bin/bash
# The cost of sending a table window's row statements through the wait that keeps the
# windows painted: N single-row posts, direct and waited, alternated five times each on a
# throwaway server; prints each run and the medians with their spread.
#   bench/dataset/row_posts.sh [N]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
n=${1:-5000}
build="$root/build-bench"
srv=$(mktemp -d /tmp/kelvane-bench.XXXXXX)
trap '"$root/scripts/test-server.sh" stop "$srv" >/dev/null 2>&1 || true; rm -rf "$srv"' EXIT

cmake -S "$root/bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_row_posts >/dev/null
"$root/scripts/test-server.sh" start "$srv" >/dev/null
port=$(cat "$srv/port")
mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot \
  -e "create database bench; create table bench.p (id int primary key, v varchar(20))"
declare -a direct waited
for i in 1 2 3 4 5; do
  for mode in direct waited; do
    line=$("$build/bench_row_posts" 127.0.0.1 "$port" root bench "" "$n" "$mode")
    echo "$line"
    us=$(sed 's/.*us_per_row=//' <<<"$line")
    if [ "$mode" = direct ]; then direct+=("$us"); else waited+=("$us"); fi
  done
done
stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "median %.1f us/row (spread %.1f-%.1f)", a[3], a[1], a[5]}'; }
echo "direct: $(stats "${direct[@]}")"
echo "waited: $(stats "${waited[@]}")"
