#!/bin/bash
# The dump engine beside the peer tools on a table of ROWS rows (int key, varchar,
# decimal, datetime, text, blob), against two throwaway servers. Engine and peer runs
# alternate (the order swaps every round), RUNS rounds of each:
#   - dump to a file:   bench_dump ... file     vs mariadb-dump --single-transaction
#   - transfer:         bench_dump ... server   vs mariadb-dump | mariadb
#   - backup restore:   mariadb < the engine's backup script (the backup window's options)
#                       vs mariadb < the mariadb-dump script
# and prints each median with its spread (min-max), the ratio of the medians, the
# engine's peak memory and that of a run on a tenth of the rows (memory must stay flat).
#   bench/dump/run.sh [ROWS] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-1000000}
runs=${2:-5}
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
# A buffer pool that holds the table, so that the warm-up below keeps it in memory (the
# test fixture's 64 MB would make every scan read most pages again); POOL overrides it.
pool=${POOL:-512M}
"$root/scripts/test-server.sh" start "$work/src" -- --innodb-buffer-pool-size="$pool" >/dev/null
"$root/scripts/test-server.sh" start "$work/trg" -- --innodb-buffer-pool-size="$pool" >/dev/null
sport=$(cat "$work/src/port")
tport=$(cat "$work/trg/port")
sql() { local port=$1; shift; mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot "$@"; }
client() { echo "mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$1 -uroot"; }

sql "$sport" -e "create database bench"
sql "$sport" bench -e "create table t (id int primary key, name varchar(40), amount decimal(12,2),
  at datetime, note text, data blob);
  insert into t select seq, concat('name ''', seq), seq * 1.25, '2024-01-01' + interval seq second,
  repeat(concat('note ', seq, ' '), 1 + seq mod 5), unhex(sha2(seq, 256)) from seq_1_to_$rows;
  create table small like t; insert into small select * from t where id <= $small;"
sql "$sport" bench -e "select * from t" >/dev/null  # warm the server's cache
src_sum=$(sql "$sport" -N bench -e "checksum table t" | cut -f2)

peerdump="mariadb-dump --no-defaults --protocol=tcp -h127.0.0.1 -P$sport -uroot --single-transaction bench t"
fresh() { sql "$tport" -e "drop database if exists bench; create database bench"; }
check() {  # the target's copy of t must equal the source's
  local sum; sum=$(sql "$tport" -N bench -e "checksum table t" | cut -f2)
  [ "$sum" = "$src_sum" ] || { echo "checksum of the copy differs ($1): $sum, source $src_sum" >&2; exit 1; }
}
# "seconds peak_kb" of a shell command line
measure() { /usr/bin/time -f "%e %M" sh -c "$1" 2>&1 >/dev/null | tail -1; }

# One kind: alternates the engine's and the peer's command lines RUNS times; each
# command is preceded by PREP (may be empty) and followed by CHECK (may be empty).
own_t=(); peer_t=(); own_kb=0
kind() {
  local own=$1 peer=$2 prep=$3 after=$4 i s kb
  own_t=(); peer_t=(); own_kb=0
  for ((i = 0; i < runs; i++)); do
    for who in $([ $((i % 2)) = 0 ] && echo "peer own" || echo "own peer"); do
      if [ -n "$prep" ]; then $prep; fi
      # The disk takes the last run's writes first: a run that syncs its file would
      # otherwise also wait for the other tool's unwritten script.
      sync
      if [ "$who" = own ]; then
        read -r s kb < <(measure "$own"); own_t+=("$s")
        if [ "$kb" -gt "$own_kb" ]; then own_kb=$kb; fi
      else
        read -r s kb < <(measure "$peer"); peer_t+=("$s")
      fi
      if [ -n "$after" ]; then $after "$who"; fi
    done
  done
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%6.2f s (%.2f-%.2f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
line() {  # label aim
  local mo mp; mo=$(median "${own_t[@]}"); mp=$(median "${peer_t[@]}")
  printf '%-15s engine %s  peer %s  ratio %.2f (range %.2f-%.2f, aim <= %s)\n' "$1" \
    "$(stats "${own_t[@]}")" "$(stats "${peer_t[@]}")" "$(awk -v a="$mo" -v b="$mp" 'BEGIN {print a / b}')" \
    "$(awk -v a="$(printf '%s\n' "${own_t[@]}" | sort -g | head -1)" -v b="$(printf '%s\n' "${peer_t[@]}" | sort -g | tail -1)" 'BEGIN {print a / b}')" \
    "$(awk -v a="$(printf '%s\n' "${own_t[@]}" | sort -g | tail -1)" -v b="$(printf '%s\n' "${peer_t[@]}" | sort -g | head -1)" 'BEGIN {print a / b}')" "$2"
}

echo "rows: $rows, $runs runs each, buffer pool $pool, load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"

kind "$build/bench_dump 127.0.0.1 $sport bench t file $work/own.sql" "$peerdump > $work/peer.sql" "" ""
file_line=$(line "to file" 0.8); file_kb=$own_kb
small_file_kb=$(measure "$build/bench_dump 127.0.0.1 $sport bench small file $work/small.sql" | cut -d' ' -f2)

kind "$build/bench_dump 127.0.0.1 $sport bench t server $tport bench" "$peerdump | $(client "$tport") bench" fresh check
transfer_line=$(line "transfer" 0.8); transfer_kb=$own_kb
fresh
small_transfer_kb=$(measure "$build/bench_dump 127.0.0.1 $sport bench small server $tport bench" | cut -d' ' -f2)

"$build/bench_dump" 127.0.0.1 "$sport" bench t backup "$work/backup.sql" >/dev/null
kind "$(client "$tport") bench < $work/backup.sql" "$(client "$tport") bench < $work/peer.sql" fresh check
restore_line=$(line "backup restore" 1.2)

echo "$file_line"
echo "$transfer_line"
echo "$restore_line"
echo "scripts: engine $(du -h "$work/own.sql" | cut -f1), backup $(du -h "$work/backup.sql" | cut -f1), mariadb-dump $(du -h "$work/peer.sql" | cut -f1)"
echo "engine peak memory, to file:  ${file_kb} KB ($small rows: ${small_file_kb} KB)"
echo "engine peak memory, transfer: ${transfer_kb} KB ($small rows: ${small_transfer_kb} KB)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
