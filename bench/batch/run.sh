#!/bin/bash
# Runs a mariadb-dump script of ROWS rows (int key, varchar, decimal, datetime, text;
# about 150 bytes a row) through the batch-file window and through `mariadb < file` on the
# same throwaway server, alternating, RUNS times each, and prints the medians, the spread
# and the ratio; peak memory of the window's process for the whole file and for a tenth.
#   bench/batch/run.sh [ROWS] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-1000000}
runs=${2:-5}
build="$root/build-bench-batch"
work=$(mktemp -d /tmp/kelvane-bench-batch.XXXXXX)
stop() {
  "$root/scripts/test-server.sh" stop "$work/srv" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

cmake -S "$root/bench/batch" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_batch >/dev/null
"$root/scripts/test-server.sh" start "$work/srv" >/dev/null
port=$(cat "$work/srv/port")
sql() { mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot "$@"; }

sql -e "create database src"
sql src -e "create table t (id int primary key, name varchar(40), amount decimal(12,2),
  at datetime, note text);
  insert into t select seq, concat('name ''', seq), seq * 1.25, '2024-01-01' + interval seq second,
  repeat(concat('note ', seq, ' '), 1 + seq mod 5) from seq_1_to_$rows;"
dump() { mariadb-dump --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot "$@"; }
dump src t > "$work/big.sql"
dump src t --where "id <= $((rows / 10))" > "$work/small.sql"
echo "script: $(du -h "$work/big.sql" | cut -f1), $rows rows"

fresh() { sql -e "drop database if exists trg; create database trg"; }
elapsed() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN {printf "%.3f", e - s}'; }
own=(); peer=()
for ((i = 0; i < runs; i++)); do
  fresh; peer+=("$(elapsed sh -c "mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot trg < $work/big.sql")")
  fresh; own+=("$(elapsed "$build/bench_batch" 127.0.0.1 "$port" trg "$work/big.sql")")
done
[ "$(sql -N src -e 'checksum table t' | cut -f2)" = "$(sql -N trg -e 'checksum table t' | cut -f2)" ] \
  || { echo "checksums differ"; exit 1; }
fresh; big_kb=$("$build/bench_batch" 127.0.0.1 "$port" trg "$work/big.sql" | sed -n 's/peak_kb=//p')
fresh; small_kb=$("$build/bench_batch" 127.0.0.1 "$port" trg "$work/small.sql" | sed -n 's/peak_kb=//p')

stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.2f s (min %.2f, max %.2f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "batch window:     $(stats "${own[@]}")"
echo "mariadb < file:   $(stats "${peer[@]}")"
echo "ratio (median):   $(awk -v a="$(median "${own[@]}")" -v b="$(median "${peer[@]}")" 'BEGIN {printf "%.2f", a / b}') (aim <= 1.1)"
echo "peak memory:      ${big_kb} KB for the whole script, ${small_kb} KB for a tenth of it"
