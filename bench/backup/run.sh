#!/bin/bash
# Backups beside `mariadb-dump | gzip` on a table of ROWS rows (int key, varchar, decimal,
# datetime, text, blob), against one throwaway server:
#   peer        mariadb-dump --single-transaction | gzip > file
#   /backup     kelvane /backup (the program itself, as cron runs it; a saved connection in
#               a private registry)
#   window      the new-backup window (bench_backup ... window, offscreen)
#   sequential  the former order: the whole script written, then packed by libgcab
#               (bench_backup ... sequential; kept for the comparison)
# Each round runs the four through hyperfine, one run each with a `sync` before, in an
# order that rotates every round; RUNS rounds. Printed: wall and processor time (user +
# system) medians with their spread (min-max) and the ratios of the medians to the peer's;
# the peak memory of "/backup" on ROWS and on ROWS/10 rows (it must stay flat); the load.
# Every kind's archive is restored by `mariadb <` and checked with CHECKSUM TABLE.
# With BEFORE set to another source tree (an earlier commit, its bench/backup/run.sh built
# once), that tree's "/backup" and window run in the same rounds as "/backup (before)" and
# "window (before)", for figures side by side.
#   [BEFORE=DIR] bench/backup/run.sh [ROWS] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-1000000}
runs=${2:-5}
build="$root/build-bench-backup"
work=$(mktemp -d /tmp/kelvane-bench-backup.XXXXXX)
stop() {
  "$root/scripts/test-server.sh" stop "$work/srv" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

cmake -S "$root/bench/backup" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_backup kelvane >/dev/null
bench="$build/bench_backup"
kelvane="$build/kelvane/app/kelvane/kelvane"
# A buffer pool that holds the table (POOL overrides it).
pool=${POOL:-512M}
"$root/scripts/test-server.sh" start "$work/srv" -- --innodb-buffer-pool-size="$pool" >/dev/null
port=$(cat "$work/srv/port")
client="mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot"
sql() { $client "$@"; }
# The program's own settings live here, away from the user's.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"

fill() {  # database rows
  sql -e "drop database if exists $1; create database $1"
  sql "$1" -e "create table t (id int primary key, name varchar(40), amount decimal(12,2),
    at datetime, note text, data blob);
    insert into t select seq, concat('name ''', seq), seq * 1.25, '2024-01-01' + interval seq second,
    repeat(concat('note ', seq, ' '), 1 + seq mod 5), unhex(sha2(seq, 256)) from seq_1_to_$2;"
  sql "$1" -e "select * from t" >/dev/null  # warm the server's cache
}
sum() { sql -N "$1" -e "checksum table t" | cut -f2; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%6.2f s (%.2f-%.2f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
ratio() { awk -v a="$(median $1)" -v b="$(median $2)" 'BEGIN {printf "%.2f", a / b}'; }

fill bench "$rows"
fill small $((rows / 10))
src=$(sum bench)
"$bench" 127.0.0.1 "$port" bench connection "$work/files"
files="$work/files/bench"
mkdir -p "$files" "$work/peer"

declare -A cmd=(
  [peer]="mariadb-dump --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot --single-transaction bench | gzip > $work/peer/bench.sql.gz"
  [/backup]="$kelvane /backup bench bench 2>/dev/null; test \$? = 1"  # 1: done
  [window]="$bench 127.0.0.1 $port bench window $work/files >/dev/null"
  [sequential]="$bench 127.0.0.1 $port bench sequential $work/files >/dev/null"
)
kinds=(peer /backup window sequential)
if [ -n "${BEFORE:-}" ]; then
  old="$BEFORE/build-bench-backup"
  cmd[/backup-before]="$old/kelvane/app/kelvane/kelvane /backup bench bench 2>/dev/null; test \$? = 1"
  cmd[window-before]="$old/bench_backup 127.0.0.1 $port bench window $work/files >/dev/null"
  kinds+=(/backup-before window-before)
fi
n=${#kinds[@]}
declare -A size

# Every kind's archive gives the source's rows back. The program's scripts name their
# database ("use bench"), so they are restored over an emptied bench; the peer's into back.
restore_check() {  # kind file
  local db=bench
  if [ "$1" = peer ]; then
    db=back
    sql -e "drop database if exists back; create database back"
    gunzip -c "$2" | $client back
  else
    rm -rf "$work/unpack"; mkdir -p "$work/unpack"
    (cd "$work/unpack" && gcab -x "$2" >/dev/null)
    sql -e "drop database bench; create database bench"
    $client bench < "$(ls "$work/unpack"/*)"
    sql bench -e "select * from t" >/dev/null  # warm the server's cache again
  fi
  local got; got=$(sql -N "$db" -e "checksum table t" | cut -f2)
  [ "$got" = "$src" ] || { echo "checksum after restoring the $1 archive differs: $got, source $src" >&2; exit 1; }
  echo "$1: restored checksum $got (source $src)"
}
for kind in "${kinds[@]}"; do
  rm -f "$files"/*.kvb "$work"/peer/*
  sh -c "${cmd[$kind]}" >/dev/null
  if [ "$kind" = peer ]; then
    restore_check peer "$work/peer/bench.sql.gz"
    size_peer=$(du -k "$work/peer/bench.sql.gz" | cut -f1)
  else
    restore_check "$kind" "$(ls "$files"/*.kvb)"
    size[$kind]=$(du -k "$(ls "$files"/*.kvb)" | cut -f1)
  fi
  [ "$(ls -A "$files" | grep -vc '\.kvb$')" = 0 ] || { echo "$kind left more than its archive: $(ls -A "$files")" >&2; exit 1; }
done

echo "rows: $rows, $runs rounds, buffer pool $pool, $(nproc) CPUs, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A wall cpu
for ((i = 0; i < runs; i++)); do
  order=("${kinds[@]:i%n}" "${kinds[@]:0:i%n}")
  args=()
  for kind in "${order[@]}"; do args+=(--command-name "$kind" "${cmd[$kind]}"); done
  hyperfine --runs 1 --prepare "rm -f $files/*.kvb $work/peer/*; sync" --export-json "$work/round.json" \
    --style none "${args[@]}" >/dev/null
  while read -r name w c; do
    wall[$name]="${wall[$name]:-} $w"; cpu[$name]="${cpu[$name]:-} $c"
  done < <(python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["mean"], r["user"] + r["system"])' "$work/round.json")
done
for kind in "${kinds[@]}"; do
  printf '%-14s wall %s  cpu %s' "$kind" "$(stats ${wall[$kind]})" "$(stats ${cpu[$kind]})"
  if [ "$kind" != peer ]; then
    printf '  ratio wall %s cpu %s' "$(ratio "${wall[$kind]}" "${wall[peer]}")" "$(ratio "${cpu[$kind]}" "${cpu[peer]}")"
  fi
  echo
done
echo "archive ${size[/backup]} KB (window ${size[window]} KB, sequential ${size[sequential]} KB), peer's gzip file ${size_peer} KB"
# Peak memory of "/backup" on the table and on a tenth of it.
peak() { /usr/bin/time -f "%M" "$kelvane" /backup bench "$1" 2>&1 >/dev/null | tail -1 || true; }
echo "/backup peak memory: $(peak bench) KB ($rows rows), $(peak small) KB ($((rows / 10)) rows)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
