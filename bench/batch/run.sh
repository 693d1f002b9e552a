#!/bin/bash
# Runs a mariadb-dump script of ROWS single-row INSERT statements (int key, varchar,
# decimal, datetime, text; about 150 bytes a row) through the batch-file window and
# through `mariadb < file` on the same throwaway server, alternating (the order swaps
# every round), RUNS rounds: wall time, processor time (user + system) and peak memory of
# both processes from /usr/bin/time, medians with their spread and the ratios of the
# medians; then the window's peak memory for the whole script and for a tenth of it.
# Every run is checked against the source with CHECKSUM TABLE.
# The server writes its log at each commit but syncs it once a second
# (innodb_flush_log_at_trx_commit 2): one sync a statement would time the disk, not the
# programs.
#   bench/batch/run.sh [ROWS] [RUNS]
# OLD_BENCH=path adds a bench_batch built from another tree to the rounds (before/after).
# BUSY=N adds N processes that keep a processor busy for the whole run (a load near the
# core count: BUSY=$(nproc)); they end with the script, or after an hour by themselves.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-200000}
runs=${2:-5}
build="$root/build-bench-batch"
work=$(mktemp -d /tmp/kelvane-bench-batch.XXXXXX)
busy=()
stop() {
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
  "$root/scripts/test-server.sh" stop "$work/srv" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

cmake -S "$root/bench/batch" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_batch >/dev/null
bench="$build/bench_batch"
old=${OLD_BENCH:-}
"$root/scripts/test-server.sh" start "$work/srv" -- --innodb-buffer-pool-size=256M \
  --innodb-flush-log-at-trx-commit=2 >/dev/null
port=$(cat "$work/srv/port")
client="mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot"
sql() { $client "$@"; }

sql -e "create database src"
sql src -e "create table t (id int primary key, name varchar(40), amount decimal(12,2),
  at datetime, note text);
  insert into t select seq, concat('name ''', seq), seq * 1.25, '2024-01-01' + interval seq second,
  repeat(concat('note ', seq, ' '), 1 + seq mod 5) from seq_1_to_$rows;"
dump() { mariadb-dump --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot --skip-extended-insert "$@"; }
dump src t > "$work/big.sql"
dump src t --where "id <= $((rows / 10))" > "$work/small.sql"
src=$(sql -N src -e 'checksum table t' | cut -f2)
for ((j = 0; j < ${BUSY:-0}; j++)); do
  timeout 3600 sh -c 'while :; do :; done' &
  busy+=($!)
done
echo "script: $(du -h "$work/big.sql" | cut -f1), $rows INSERT statements; $runs rounds;" \
     "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs, ${BUSY:-0} busy processes added"

fresh() { sql -e "drop database if exists trg; create database trg"; }
# "wall user system peak_kb" of a shell command line
measure() { /usr/bin/time -f "%e %U %S %M" sh -c "$1" 2>&1 >/dev/null | tail -1; }
declare -A wall cpu kb
kinds="peer own"
[ -n "$old" ] && kinds="peer old own"
declare -A cmd=(
  [peer]="$client trg < $work/big.sql"
  [own]="$bench 127.0.0.1 $port trg $work/big.sql"
  [old]="$old 127.0.0.1 $port trg $work/big.sql"
)
for ((i = 0; i < runs; i++)); do
  order=$kinds
  [ $((i % 2)) = 1 ] && order=$(printf '%s\n' $kinds | tac | xargs)
  for k in $order; do
    fresh
    read -r w u s m < <(measure "${cmd[$k]}")
    got=$(sql -N trg -e 'checksum table t' | cut -f2)
    [ "$got" = "$src" ] || { echo "checksum after the $k run differs: $got, source $src" >&2; exit 1; }
    wall[$k]+="$w "; cpu[$k]+="$(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}') "; kb[$k]+="$m "
  done
done
fresh; big_kb=$("$bench" 127.0.0.1 "$port" trg "$work/big.sql" 2>/dev/null | sed -n 's/peak_kb=//p')
fresh; small_kb=$("$bench" 127.0.0.1 "$port" trg "$work/small.sql" 2>/dev/null | sed -n 's/peak_kb=//p')

median() { printf '%s\n' $@ | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
stats() { printf '%s\n' $@ | sort -g | awk '{a[NR]=$1} END {printf "%6.2f s (%.2f-%.2f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
ratio() { awk -v a="$(median $1)" -v b="$(median $2)" 'BEGIN {printf "%.2f", a / b}'; }
declare -A names=([peer]="mariadb < file " [own]="batch window   " [old]="batch window (OLD_BENCH)")
for k in $kinds; do
  printf '%s wall %s  cpu %s  peak %d KB\n' "${names[$k]}" "$(stats ${wall[$k]})" "$(stats ${cpu[$k]})" "$(median ${kb[$k]})"
done
for k in $kinds; do
  [ "$k" = peer ] && continue
  echo "ratio ${k} (medians)  wall $(ratio "${wall[$k]}" "${wall[peer]}")  cpu $(ratio "${cpu[$k]}" "${cpu[peer]}") (aim <= 1.0 both)"
done
echo "window peak memory: ${big_kb} KB for the whole script, ${small_kb} KB for a tenth of it"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
