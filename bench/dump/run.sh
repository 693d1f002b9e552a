#!/bin/bash
# Dumps a table of ROWS rows (int key, varchar, decimal, datetime, text, blob) with the
# engine and with the peer tools, all in one run against two throwaway servers:
#   - to a file, against mariadb-dump --skip-lock-tables --extended-insert;
#   - to the second server, against mariadb-dump | mariadb;
# and prints times, peak memory and their ratios, plus the engine's peak memory for a
# table of a tenth of the rows (memory must not grow with the table).
#   bench/dump/run.sh [ROWS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-1000000}
small=$((rows / 10))
build="$root/build-bench-dump"
work=$(mktemp -d /tmp/kelvane-bench-dump.XXXXXX)
stop() {
  "$root/scripts/test-server.sh" stop "$work/src" >/dev/null 2>&1 || true
  "$root/scripts/test-server.sh" stop "$work/trg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

cmake -S "$root/bench/dump" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_dump >/dev/null
"$root/scripts/test-server.sh" start "$work/src" >/dev/null
"$root/scripts/test-server.sh" start "$work/trg" >/dev/null
sport=$(cat "$work/src/port")
tport=$(cat "$work/trg/port")
sql() { local port=$1; shift; mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot "$@"; }

sql "$sport" -e "create database bench"
sql "$sport" bench -e "create table t (id int primary key, name varchar(40), amount decimal(12,2),
  at datetime, note text, data blob);
  insert into t select seq, concat('name ''', seq), seq * 1.25, '2024-01-01' + interval seq second,
  repeat(concat('note ', seq, ' '), 1 + seq mod 5), unhex(sha2(seq, 256)) from seq_1_to_$rows;
  create table small like t; insert into small select * from t where id <= $small;"
sql "$sport" bench -e "select * from t" >/dev/null  # warm the server's cache

measure() {  # "seconds peak_kb" of a command line run by the shell
  /usr/bin/time -f "%e %M" sh -c "$1" 2>&1 >/dev/null | tail -1
}
dumpcmd="mariadb-dump --no-defaults --protocol=tcp -h127.0.0.1 -P$sport -uroot --skip-lock-tables --extended-insert bench t"
fresh() { sql "$tport" -e "drop database if exists bench; create database bench"; }

read -r pf_s pf_kb < <(measure "$dumpcmd > $work/peer.sql")
read -r of_s of_kb < <(measure "$build/bench_dump 127.0.0.1 $sport bench t file $work/own.sql")
read -r os_s os_kb < <(measure "$build/bench_dump 127.0.0.1 $sport bench small file $work/small.sql")
fresh
read -r ps_s ps_kb < <(measure "$dumpcmd | mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$tport -uroot bench")
fresh
read -r ot_s ot_kb < <(measure "$build/bench_dump 127.0.0.1 $sport bench t server $tport bench")
src_sum=$(sql "$sport" -N bench -e "checksum table t" | cut -f2)
trg_sum=$(sql "$tport" -N bench -e "checksum table t" | cut -f2)

echo "rows: $rows"
echo "to file:   engine ${of_s}s ${of_kb} KB; mariadb-dump ${pf_s}s ${pf_kb} KB"
echo "to server: engine ${ot_s}s ${ot_kb} KB; mariadb-dump | mariadb ${ps_s}s ${ps_kb} KB"
echo "checksums: source $src_sum, target $trg_sum"
awk -v of="$of_s" -v pf="$pf_s" -v ot="$ot_s" -v ps="$ps_s" -v ofk="$of_kb" -v pfk="$pf_kb" \
    -v otk="$ot_kb" -v psk="$ps_kb" -v osk="$os_kb" -v small="$small" 'BEGIN {
  printf "time, file / peer:         %.2f (aim <= 1.5)\n", (pf > 0 ? of / pf : 0);
  printf "time, transfer / peer:     %.2f (aim <= 1.5)\n", (ps > 0 ? ot / ps : 0);
  printf "peak memory, file / peer:     %.2f\n", (pfk > 0 ? ofk / pfk : 0);
  printf "peak memory, transfer / peer: %.2f\n", (psk > 0 ? otk / psk : 0);
  printf "peak memory growth from %d rows: %.1f MB (aim <= 32)\n", small, (ofk - osk) / 1024 }'
