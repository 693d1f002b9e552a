#!/bin/bash
# Peak memory as the file grows, of the program run as cron runs it (no display):
#   - "kelvane /import" of a saved text profile of ROWS, 10 x ROWS and 100 x ROWS lines
#     into a table whose AFTER INSERT trigger writes a MyISAM log, so that its rows go one
#     by one through the row writer; the engine's XML import of the same rows into it;
#   - "kelvane /export" of tables of those sizes over a saved connection of code page
#     1251 (the run reads its table whole, in UTF-8, on a connection of its own) to text,
#     XML, dBase and an SQL script.
# Each figure is the maximum resident set of the process (GNU time -v; the engine's own
# getrusage for XML). A figure that grows with the rows is a fault: the aim is the same
# peak at every size, within a few MiB.
#   bench/import/run_growth.sh [ROWS]
# KELVANE_BIN, KELVANE_PROFILE_BIN, BENCH_IMPORT_BIN and BENCH_EXPORT_BIN take programs
# already built; else they are built (Release, KELVANE_JOBS jobs).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-10000}
jobs=${KELVANE_JOBS:-$(nproc)}
work=$(mktemp -d /tmp/kelvane-bench-growth.XXXXXX)
stop() {
  "$root/scripts/test-server.sh" stop "$work/srv" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

if [ -z "${KELVANE_BIN:-}" ] || [ -z "${KELVANE_PROFILE_BIN:-}" ] || [ -z "${BENCH_IMPORT_BIN:-}" ]; then
  cmake -S "$root/bench/import" -B "$root/build-bench-import" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-bench-import" -j "$jobs" --target kelvane kelvane-profile bench_import >/dev/null
fi
if [ -z "${BENCH_EXPORT_BIN:-}" ]; then
  cmake -S "$root/bench/export" -B "$root/build-bench-export" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-bench-export" -j "$jobs" --target bench_export >/dev/null
fi
kelvane=${KELVANE_BIN:-$root/build-bench-import/kelvane/app/kelvane/kelvane}
profiletool=${KELVANE_PROFILE_BIN:-$root/build-bench-import/kelvane/app/kelvane-profile/kelvane-profile}
importer=${BENCH_IMPORT_BIN:-$root/build-bench-import/bench_import}
exporter=${BENCH_EXPORT_BIN:-$root/build-bench-export/bench_export}

"$root/scripts/test-server.sh" start "$work/srv" >/dev/null
port=$(cat "$work/srv/port")
sql() { mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot bench -N -B "$@"; }
mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot -e "create database bench"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
echo "" | "$profiletool" save Bench 127.0.0.1 "$port" root >/dev/null
# The saved connection in code page 1251 (the connection dialog's Encoding).
registry="$XDG_CONFIG_HOME/registry/HKEY_CURRENT_USER.db"
sqlite3 "$registry" "update vals set data = 1251 where name_upper = 'CODEPAGE' and key_id in (select id from keys where name = 'Bench')"
[ "$(sqlite3 "$registry" "select data from vals where name_upper = 'CODEPAGE'")" = 1251 ] ||
  { echo "the saved connection's code page is not 1251" >&2; exit 1; }
tdef="id int primary key, name varchar(40), amount decimal(12,2), day date, note text"
target() {
  sql -e "drop table if exists t; drop table if exists t_log; create table t ($tdef);
          create table t_log (id int) engine=MyISAM;
          create trigger t_logged after insert on t for each row insert into t_log values (new.id)"
}
# Peak resident KiB of a command; its exit code may be 0 or 1 (/export's done).
peak() {
  local code=0
  /usr/bin/time -v -o "$work/time" "$@" >"$work/out" 2>&1 || code=$?
  if [ "$code" -gt 1 ]; then echo "failed ($code): $*" >&2; cat "$work/out" >&2; exit 1; fi
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "rows: $rows, 10x and 100x; peak resident memory in MiB; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-34s %10s %10s %10s\n" "" "$rows" "$((rows * 10))" "$((rows * 100))"
declare -A fig
for n in "$rows" $((rows * 10)) $((rows * 100)); do
  awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++) printf "%d;name %d;%d.%02d;2024-%02d-%02d;note %d of the import\n", i, i, i % 100000, i % 100, 1 + i % 12, 1 + i % 28, i }' > "$work/t.csv"
  awk -v n="$n" 'BEGIN { print "<?xml version=\"1.0\"?>\n<RECORDS>"; for (i = 1; i <= n; i++) printf "<RECORD><ID>%d</ID><NAME>name %d</NAME><AMOUNT>%d.%02d</AMOUNT><DAY>2024-%02d-%02d</DAY><NOTE>note %d of the import</NOTE></RECORD>\n", i, i, i % 100000, i % 100, 1 + i % 12, 1 + i % 28, i; print "</RECORDS>" }' > "$work/t.xml"
  target
  "$importer" 127.0.0.1 "$port" bench t "$work/t.csv" profile csv$n
  fig[import_$n]=$(peak "$kelvane" /import Bench bench "csv$n")
  [ "$(sql -e 'select count(*) from t')" = "$n" ] && [ "$(sql -e 'select count(*) from t_log')" = "$n" ] ||
    { echo "/import of $n lines: $(sql -e 'select count(*) from t') rows, $(sql -e 'select count(*) from t_log') logged" >&2; exit 1; }
  target
  out=$("$importer" 127.0.0.1 "$port" bench t "$work/t.xml" xml)
  fig[xml_$n]=$(sed 's/.*peak_kb=\([0-9]*\).*/\1/' <<<"$out")
  [ "$(sql -e 'select count(*) from t_log')" = "$n" ] || { echo "XML of $n records: $out" >&2; exit 1; }

  # The export's table: the rows just imported, read over the 1251 connection.
  sql -e "drop table if exists e; create table e ($tdef) character set utf8mb4; insert into e select * from t;
          update e set name = concat(name, ' Привет ☃') where id % 100 = 0"
  for f in Text XML DBase SQL; do
    "$exporter" profile Bench bench e "$f$n" "$f" "$work/e.$f"
    fig[${f}_$n]=$(peak "$kelvane" /export Bench bench "$f$n")
  done
  rm -f "$work/t.csv" "$work/t.xml" "$work"/e.*
done
for k in import xml Text XML DBase SQL; do
  case $k in
    import) label="/import text, trigger" ;;
    xml) label="XML engine, trigger" ;;
    *) label="/export $k over 1251" ;;
  esac
  printf "%-34s %10s %10s %10s\n" "$label" "$(mib "${fig[${k}_$rows]}")" "$(mib "${fig[${k}_$((rows * 10))]}")" \
    "$(mib "${fig[${k}_$((rows * 100))]}")"
done
