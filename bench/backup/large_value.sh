#!/bin/bash
# Peak memory of "kelvane /backup" against the largest value of the database: one
# LONGBLOB of SIZE MB (default 50) beside 1,000 small rows, against 6 MB and against the
# small rows alone (the program's own base). Each kind runs RUNS rounds (default 5), the
# programs alternating; /usr/bin/time gives the peak resident memory and wall time.
# Printed: medians with their spread (min-max) and (peak - base) / value. Every archive is
# unpacked (gcab -x), loaded by `mariadb <` into an emptied database and checked against
# the source with CHECKSUM TABLE.
#   [KELVANE=program] [BEFORE=program] bench/backup/large_value.sh [SIZE_MB] [RUNS]
# Without KELVANE the program is built (Release) in build-bench-backup/ as run.sh builds
# it; BEFORE puts another build of the program (an earlier commit) into the same rounds.
# kelvane-profile is taken from beside KELVANE (it saves the connection).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
size=${1:-50}
runs=${2:-5}
work=$(mktemp -d /tmp/kelvane-bench-large.XXXXXX)
stop() {
  "$root/scripts/test-server.sh" stop "$work/srv" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

if [ -z "${KELVANE:-}" ]; then
  build="$root/build-bench-backup"
  cmake -S "$root/bench/backup" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target kelvane kelvane-profile >/dev/null
  KELVANE="$build/kelvane/app/kelvane/kelvane"
fi
profile="$(dirname "$(dirname "$KELVANE")")/kelvane-profile/kelvane-profile"
# A redo log that takes a value of this size in one transaction, and packets for it.
"$root/scripts/test-server.sh" start "$work/srv" -- --max-allowed-packet=1G \
  --innodb-log-file-size=$((size * 12 + 100))M >/dev/null
port=$(cat "$work/srv/port")
client="mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot --max-allowed-packet=1G"
sql() { $client "$@"; }
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
echo "" | "$profile" save bench 127.0.0.1 "$port" root

fill() {  # database value_bytes
  sql -e "drop database if exists $1; create database $1"
  sql "$1" -e "create table small (id int primary key, name varchar(40), data blob);
    insert into small select seq, concat('name ', seq), unhex(sha2(seq, 256)) from seq_1_to_1000;
    create table big (id int primary key, v longblob);"
  if [ "$2" -gt 0 ]; then
    # 64 bytes of a hash repeated: binary, and quick to pack.
    sql "$1" -e "insert into big values (1, repeat(unhex(sha2('x', 512)), $2 div 64));"
  fi
}
fill base 0
fill v6 6000000
fill v$size $((size * 1000000))
sum() { sql -N "$1" -e "checksum table small, big" | cut -f2 | xargs; }

# Every program's archive of every database gives its rows back.
declare -A programs=([now]="$KELVANE")
[ -n "${BEFORE:-}" ] && programs[before]="$BEFORE"
dbs="base v6 v$size"
for p in "${!programs[@]}"; do
  for db in $dbs; do
    src=$(sum "$db")
    rm -rf "$work/data/Kelvane/bench/$db"
    "${programs[$p]}" /backup bench "$db" >/dev/null 2>&1 || true
    archive=$(ls "$work/data/Kelvane/bench/$db"/*.kvb)
    rm -rf "$work/unpack"; mkdir -p "$work/unpack"
    (cd "$work/unpack" && gcab -x "$archive" >/dev/null)
    sql -e "drop database $db; create database $db"
    $client "$db" < "$(ls "$work/unpack"/*)"
    got=$(sum "$db")
    [ "$got" = "$src" ] || { echo "$p: the archive of $db restores to $got, source $src" >&2; exit 1; }
  done
done
echo "checked: every archive restores to its source's checksums"

echo "value $size MB, $runs rounds, $(nproc) CPUs, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A kb wall
for ((i = 0; i < runs; i++)); do
  order="${!programs[*]}"
  [ $((i % 2)) = 1 ] && order=$(printf '%s\n' $order | tac | xargs)
  for p in $order; do
    for db in $dbs; do
      rm -f "$work/data/Kelvane/bench/$db"/*.kvb
      read -r m w < <(/usr/bin/time -f "%M %e" "${programs[$p]}" /backup bench "$db" 2>&1 >/dev/null | tail -1)
      kb[$p.$db]="${kb[$p.$db]:-} $m"; wall[$p.$db]="${wall[$p.$db]:-} $w"
    done
  done
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
spread() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%s-%s", a[1], a[NR]}'; }
for p in $(printf '%s\n' "${!programs[@]}" | sort); do
  base=$(median ${kb[$p.base]})
  for db in $dbs; do
    m=$(median ${kb[$p.$db]})
    case $db in base) v=0 ;; v6) v=6000000 ;; *) v=$((size * 1000000)) ;; esac
    ratio=$(awk -v m="$m" -v b="$base" -v v="$v" 'BEGIN {if (v > 0) printf "%.2f", (m - b) * 1024 / v; else printf "-"}')
    printf '%-7s %-5s peak %8d KB (%s)  wall %6.2f s  (peak - base) / value %s\n' \
      "$p" "$db" "$m" "$(spread ${kb[$p.$db]})" "$(median ${wall[$p.$db]})" "$ratio"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
