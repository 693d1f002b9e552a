#!/bin/bash
# Reads a 1,000,000-row table (int key, varchar, decimal, datetime, text) fully into the
# dataset and, beside it, with the mariadb client streamed (--quick) and buffered; prints
# times, peak memory and the ratios. Starts a throwaway server of its own.
#   bench/dataset/run.sh [ROWS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-1000000}
build="$root/build-bench"
srv=$(mktemp -d /tmp/kelvane-bench.XXXXXX)
trap '"$root/scripts/test-server.sh" stop "$srv" >/dev/null 2>&1 || true; rm -rf "$srv"' EXIT

cmake -S "$root/bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_dataset >/dev/null
"$root/scripts/test-server.sh" start "$srv" >/dev/null
port=$(cat "$srv/port")
sql() { mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot "$@"; }

sql -e "create database bench"
sql bench -e "create table t (id int primary key, name varchar(40), amount decimal(12,2),
  at datetime, note text);
  insert into t select seq, concat('name ', seq), seq * 1.25, '2024-01-01' + interval seq second,
  repeat(concat('note ', seq, ' '), 1 + seq mod 5) from seq_1_to_$rows;"

measure() {  # prints "seconds peak_kb" of a command whose output is discarded
  /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1
}
sql bench -e "select * from t" >/dev/null  # warm the server's cache
read -r q_s q_kb < <(measure mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot --quick -B -e "select * from t" bench)
read -r b_s b_kb < <(measure mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot -B -e "select * from t" bench)
out=$("$build/bench_dataset" 127.0.0.1 "$port" root bench)
d_s=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$out")
d_kb=$(sed -E 's/.*peak_kb=([0-9]+).*/\1/' <<<"$out")
echo "dataset:            $out"
echo "mariadb --quick -B: seconds=$q_s peak_kb=$q_kb"
echo "mariadb -B:         seconds=$b_s peak_kb=$b_kb"
awk -v d="$d_s" -v q="$q_s" -v dk="$d_kb" -v bk="$b_kb" 'BEGIN {
  printf "time / streamed client: %.2f (aim <= 2)\n", (q > 0 ? d / q : 0);
  printf "peak memory / buffered client: %.2f (aim <= 1)\n", (bk > 0 ? dk / bk : 0) }'
