#!/bin/bash
# "kelvane /query" of a saved query holding mariadb-dump --skip-extended-insert output of
# a BLOB column (ROWS rows of unhex(md5(seq)), one INSERT a row) beside `mariadb <` of the
# same file, on one throwaway server:
#   peer     mariadb trg < file
#   alone    kelvane /query bench trg q, the query the only file of its folder
#   others   the same with two other saved queries of 100 MB each in the folder
#   tenth    a query of ROWS/10 rows, alone
# RUNS rounds (default 5), the order turning every round; /usr/bin/time gives the peak
# resident memory, wall and processor time. Printed: medians with their spread (min-max).
# After every run the table is checked against the source with CHECKSUM TABLE.
#   [KELVANE=program] [BEFORE=program] bench/query/run.sh [ROWS] [RUNS]
# Without KELVANE the program is built (Release) in build-bench-query/; BEFORE puts another
# build (an earlier commit) into the same rounds as before-alone and before-others.
# kelvane-profile is taken from beside KELVANE (it saves the connection).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-200000}
runs=${2:-5}
work=$(mktemp -d /tmp/kelvane-bench-query.XXXXXX)
stop() {
  "$root/scripts/test-server.sh" stop "$work/srv" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

if [ -z "${KELVANE:-}" ]; then
  build="$root/build-bench-query"
  cmake -S "$root/bench/query" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target kelvane kelvane-profile >/dev/null
  KELVANE="$build/kelvane/app/kelvane/kelvane"
fi
profile="$(dirname "$(dirname "$KELVANE")")/kelvane-profile/kelvane-profile"
# One sync of the log a second: a sync a statement would time the disk.
"$root/scripts/test-server.sh" start "$work/srv" -- --innodb-flush-log-at-trx-commit=2 >/dev/null
port=$(cat "$work/srv/port")
client="mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot"
sql() { $client "$@"; }
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
echo "" | "$profile" save bench 127.0.0.1 "$port" root

sql -e "create database src; create database trg"
sql src -e "create table blobs (id int primary key, v blob);
  insert into blobs select seq, unhex(md5(seq)) from seq_1_to_$rows;"
dump() { mariadb-dump --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot --skip-extended-insert "$@"; }
alone="$work/data/Kelvane/bench/trg" others="$work/data/Kelvane/bench/others"
mkdir -p "$alone" "$others" "$work/tenth"
dump src blobs > "$alone/q.sql"
dump src blobs --where "id <= $((rows / 10))" > "$work/tenth/q.sql"
src=$(sql -N src -e 'checksum table blobs' | cut -f2)
tenth=$(sql -N src -e "create table tenth like blobs; insert into tenth select * from blobs where id <= $((rows / 10));
  checksum table tenth" | cut -f2)
# The other folder: the same query beside two large ones that sort before it.
cp "$alone/q.sql" "$others/q.sql"
for n in a b; do
  while [ "$(stat -c %s "$others/$n.sql" 2>/dev/null || echo 0)" -lt 100000000 ]; do cat "$alone/q.sql" >> "$others/$n.sql"; done
done
echo "query: $(du -h "$alone/q.sql" | cut -f1), $rows INSERT statements; others: $(du -ch "$others"/[ab].sql | tail -1 | cut -f1);" \
     "$runs rounds; $(nproc) CPUs, load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Each kind: its command and the checksum it leaves. "others" runs in a database of that
# name, whose folder holds the large files.
sql -e "create database others"
declare -A cmd=(
  [peer]="$client trg < $alone/q.sql"
  [alone]="$KELVANE /query bench trg q"
  [others]="$KELVANE /query bench others q"
  [tenth]="$KELVANE /query bench tenth q"
)
declare -A db=([peer]=trg [alone]=trg [others]=others [tenth]=tenth) want=([tenth]=$tenth)
sql -e "create database tenth"; mkdir -p "$work/data/Kelvane/bench/tenth"; mv "$work/tenth/q.sql" "$work/data/Kelvane/bench/tenth/"
kinds="peer alone others tenth"
if [ -n "${BEFORE:-}" ]; then
  cmd[before-alone]="$BEFORE /query bench trg q"; db[before-alone]=trg
  cmd[before-others]="$BEFORE /query bench others q"; db[before-others]=others
  kinds="$kinds before-alone before-others"
fi
declare -A kb wall cpu bad
for ((i = 0; i < runs; i++)); do
  order=$kinds
  [ $((i % 2)) = 1 ] && order=$(printf '%s\n' $kinds | tac | xargs)
  for k in $order; do
    sql "${db[$k]}" -e "drop table if exists blobs"
    read -r m w u s < <(/usr/bin/time -f "%M %e %U %S" sh -c "${cmd[$k]}" 2>&1 >/dev/null | tail -1)
    got=$(sql -N "${db[$k]}" -e 'checksum table blobs' | cut -f2)
    if [ "$got" != "${want[$k]:-$src}" ]; then
      # The earlier program is measured even where it leaves other bytes; this one never may.
      case $k in before-*) bad[$k]=$(( ${bad[$k]:-0} + 1 )) ;;
        *) echo "the $k run left checksum $got, source ${want[$k]:-$src}" >&2; exit 1 ;; esac
    fi
    kb[$k]="${kb[$k]:-} $m"; wall[$k]="${wall[$k]:-} $w"; cpu[$k]="${cpu[$k]:-} $(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}')"
  done
done
stats() { printf '%s\n' "$@" | sort -g | awk -v u="$unit" '{a[NR]=$1} END {printf "%8.2f%s (%.2f-%.2f)", a[int((NR+1)/2)], u, a[1], a[NR]}'; }
for k in $kinds; do
  unit=" MiB"; peak=$(stats $(printf '%s\n' ${kb[$k]} | awk '{print $1 / 1024}'))
  unit=" s"; printf '%-14s peak %s  wall %s  cpu %s' "$k" "$peak" "$(stats ${wall[$k]})" "$(stats ${cpu[$k]})"
  [ -n "${bad[$k]:-}" ] && printf '  (table differs from the source after %s of %s runs)' "${bad[$k]}" "$runs"
  echo
done
echo "every run of this program left the source's checksum; load after: $(cut -d' ' -f1-3 /proc/loadavg)"
