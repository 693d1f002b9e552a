#!/bin/bash
# The restore window beside `mariadb <` on the same script, and backups made by "/backup"
# beside backups made by the new-backup window, against one throwaway server:
#   1. ROWS rows (int key, varchar, decimal, datetime, text, blob) backed up through the
#      window; its archive restored by the restore window (bench_restore ... restore)
#      and its script (unpacked by gcab) by `mariadb <`, alternating (the order swaps
#      every round), RUNS rounds: wall time, processor time (user + system) and peak
#      memory of both, medians with their spread and the ratios of the medians.
#   2. CMD_ROWS rows backed up through "/backup" and through the window; both archives
#      restored by the restore window, alternating, RUNS rounds.
#   3. The archive of 1. restored by the window into another database (every statement
#      checked in a first pass, then run) and into its own (run as it stands),
#      alternating, RUNS rounds.
#   4. The archive of 1. restored by the window into another database (checked, each
#      statement written back from its tokens), by the window into its own database and
#      `mariadb <` its script into its own: each restore timed by hyperfine (one run, a
#      fresh database and `sync` before it), the order rotating every round, RUNS rounds.
# Every restore is checked against the source with CHECKSUM TABLE.
#   bench/restore/run.sh [ROWS] [RUNS] [CMD_ROWS]
# ONLY_OTHER=1 runs 4 alone (after the backup of 1).
# OLD_BENCH=path adds a bench_restore of another tree to the rounds of 1 (before/after);
# ONLY_RESTORE=1 stops after 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-1000000}
runs=${2:-5}
cmd_rows=${3:-100000}
build="$root/build-bench-restore"
work=$(mktemp -d /tmp/kelvane-bench-restore.XXXXXX)
stop() {
  "$root/scripts/test-server.sh" stop "$work/srv" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

cmake -S "$root/bench/restore" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target bench_restore >/dev/null
bench="$build/bench_restore"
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
}
sum() { sql -N "$1" -e "checksum table t" | cut -f2; }
fresh() { sql -e "drop database if exists $1; create database $1"; }
# "wall user system peak_kb" of a shell command line
measure() { /usr/bin/time -f "%e %U %S %M" sh -c "$1" 2>&1 >/dev/null | tail -1; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%6.2f s (%.2f-%.2f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
ratio() { awk -v a="$(median $1)" -v b="$(median $2)" 'BEGIN {printf "%.2f", a / b}'; }

# Alternates two restores into database $3 (the second into $5 when given; fresh before
# each), RUNS rounds; fills a_wall a_cpu a_kb b_wall b_cpu b_kb.
alternate() {
  local a=$1 b=$2 db_a=$3 expect=$4 db_b=${5:-$3} i who w u s kb db
  a_wall=(); a_cpu=(); a_kb=0; b_wall=(); b_cpu=(); b_kb=0
  for ((i = 0; i < runs; i++)); do
    for who in $([ $((i % 2)) = 0 ] && echo "b a" || echo "a b"); do
      if [ "$who" = a ]; then db=$db_a; else db=$db_b; fi
      fresh "$db"
      sync
      if [ "$who" = a ]; then read -r w u s kb < <(measure "$a"); else read -r w u s kb < <(measure "$b"); fi
      local got; got=$(sum "$db")
      [ "$got" = "$expect" ] || { echo "checksum after the $who restore differs: $got, source $expect" >&2; exit 1; }
      if [ "$who" = a ]; then
        a_wall+=("$w"); a_cpu+=("$(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}')")
        if [ "$kb" -gt "$a_kb" ]; then a_kb=$kb; fi
      else
        b_wall+=("$w"); b_cpu+=("$(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}')")
        if [ "$kb" -gt "$b_kb" ]; then b_kb=$kb; fi
      fi
    done
  done
}

echo "rows: $rows ($cmd_rows for the /backup comparison), $runs runs each, buffer pool $pool," \
     "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"

# 1. The restore window against mariadb < the same script.
fill bench "$rows"
src=$(sum bench)
archive=$("$bench" 127.0.0.1 "$port" bench window "$work/files" | head -1)
mkdir -p "$work/unpacked"
(cd "$work/unpacked" && gcab -x "$archive")
script=$(ls "$work/unpacked"/*)
echo "archive $(du -h "$archive" | cut -f1), script $(du -h "$script" | cut -f1)"

# 4. Into another database, into its own, and mariadb <, each timed by hyperfine.
other_three() {
  local -A cmd=([other]="$bench 127.0.0.1 $port other restore $archive"
                [own]="$bench 127.0.0.1 $port bench restore $archive" [peer]="$client bench < $script")
  local -A dbs=([other]=other [own]=bench [peer]=bench)
  local -A wall=() cpu=()
  local kinds=(other own peer) i k got
  for ((i = 0; i < runs; i++)); do
    local order=("${kinds[@]:i%3}" "${kinds[@]:0:i%3}")
    for k in "${order[@]}"; do
      hyperfine --runs 1 --style none --prepare "$client -e 'drop database if exists ${dbs[$k]}; create database ${dbs[$k]}'; sync" \
        --export-json "$work/round.json" --command-name "$k" "${cmd[$k]}" >/dev/null
      got=$(sum "${dbs[$k]}")
      [ "$got" = "$src" ] || { echo "checksum after the $k restore differs: $got, source $src" >&2; exit 1; }
      read -r w c < <(python3 -c 'import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(r["mean"], r["user"] + r["system"])' "$work/round.json")
      wall[$k]+="$w "; cpu[$k]+="$c "
    done
  done
  local -A names=([other]="into another db " [own]="into its own db " [peer]="mariadb <        ")
  for k in "${kinds[@]}"; do
    printf '%s wall %s  cpu %s\n' "${names[$k]}" "$(stats ${wall[$k]})" "$(stats ${cpu[$k]})"
  done
  echo "ratio another/mariadb (medians)  wall $(ratio "${wall[other]}" "${wall[peer]}")  cpu $(ratio "${cpu[other]}" "${cpu[peer]}")"
  echo "ratio another/own (medians)      wall $(ratio "${wall[other]}" "${wall[own]}")  cpu $(ratio "${cpu[other]}" "${cpu[own]}")"
  sql -e "drop database if exists other"
}
if [ -n "${ONLY_OTHER:-}" ]; then
  other_three
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

if [ -z "${OLD_BENCH:-}" ]; then
  alternate "$bench 127.0.0.1 $port bench restore $archive" "$client bench < $script" bench "$src"
  printf 'restore window   wall %s  cpu %s  peak %d KB\n' "$(stats "${a_wall[@]}")" "$(stats "${a_cpu[@]}")" "$a_kb"
  printf 'mariadb <        wall %s  cpu %s  peak %d KB\n' "$(stats "${b_wall[@]}")" "$(stats "${b_cpu[@]}")" "$b_kb"
  echo "ratio (medians)  wall $(ratio "${a_wall[*]}" "${b_wall[*]}") (aim <= 1.0)  cpu $(ratio "${a_cpu[*]}" "${b_cpu[*]}") (aim <= 1.3)"
else
  # OLD_BENCH: a bench_restore of another tree restores the same archive in the same
  # rounds (the order turns every round), for a before and after.
  declare -A cmd=([own]="$bench 127.0.0.1 $port bench restore $archive"
                  [old]="$OLD_BENCH 127.0.0.1 $port bench restore $archive" [peer]="$client bench < $script")
  declare -A wall cpu kb
  for ((i = 0; i < runs; i++)); do
    order="peer old own"
    [ $((i % 2)) = 1 ] && order="own old peer"
    for k in $order; do
      fresh bench
      sync
      read -r w u s m < <(measure "${cmd[$k]}")
      got=$(sum bench)
      [ "$got" = "$src" ] || { echo "checksum after the $k restore differs: $got, source $src" >&2; exit 1; }
      wall[$k]+="$w "; cpu[$k]+="$(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}') "; kb[$k]+="$m "
    done
  done
  declare -A names=([own]="restore window  " [old]="OLD_BENCH window" [peer]="mariadb <       ")
  for k in own old peer; do
    printf '%s wall %s  cpu %s  peak %d KB\n' "${names[$k]}" "$(stats ${wall[$k]})" "$(stats ${cpu[$k]})" "$(median ${kb[$k]})"
  done
  for k in own old; do
    echo "ratio $k (medians)  wall $(ratio "${wall[$k]}" "${wall[peer]}") (aim <= 1.0)  cpu $(ratio "${cpu[$k]}" "${cpu[peer]}") (aim <= 1.3)"
  done
fi
[ -n "${ONLY_RESTORE:-}" ] && { echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"; exit 0; }

# 3. Into another database (checked, then run) against into its own (run as it stands).
alternate "$bench 127.0.0.1 $port other restore $archive" "$bench 127.0.0.1 $port bench restore $archive" other "$src" bench
printf 'into another db  wall %s  cpu %s  peak %d KB\n' "$(stats "${a_wall[@]}")" "$(stats "${a_cpu[@]}")" "$a_kb"
printf 'into its own db  wall %s  cpu %s  peak %d KB\n' "$(stats "${b_wall[@]}")" "$(stats "${b_cpu[@]}")" "$b_kb"
echo "ratio (medians)  wall $(ratio "${a_wall[*]}" "${b_wall[*]}") (aim <= 1.2)  cpu $(ratio "${a_cpu[*]}" "${b_cpu[*]}")"
sql -e "drop database if exists other"
other_three
rm -rf "$work/unpacked" "$work/files"

# 2. "/backup" against the window, both restored by the window.
fill cmd "$cmd_rows"
src=$(sum cmd)
by_window=$("$bench" 127.0.0.1 "$port" cmd window "$work/files" | head -1)
mv "$by_window" "$work/window.kvb"
by_command=$("$bench" 127.0.0.1 "$port" cmd command "$work/files" | head -1)
alternate "$bench 127.0.0.1 $port cmd restore $by_command" "$bench 127.0.0.1 $port cmd restore $work/window.kvb" cmd "$src"
printf '/backup archive  wall %s  cpu %s  peak %d KB\n' "$(stats "${a_wall[@]}")" "$(stats "${a_cpu[@]}")" "$a_kb"
printf 'window archive   wall %s  cpu %s  peak %d KB\n' "$(stats "${b_wall[@]}")" "$(stats "${b_cpu[@]}")" "$b_kb"
echo "ratio (medians)  wall $(ratio "${a_wall[*]}" "${b_wall[*]}") (aim <= 2)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
