#!/bin/bash
# Imports ROWS ";"-separated records (int key, varchar, decimal, date, text) into an
# empty table with the engine (append), beside the peers in the same run:
#   - mariadb < per-row-inserts.sql (autocommit, one INSERT a row: the aim, <= 1.3x);
#   - LOAD DATA LOCAL INFILE (the limit; ratio only).
# Then KEYS keys against ROWS rows in the key modes (update, delete), beside per-row
# UPDATE and DELETE scripts (aim <= 1.5x, the table read included).
# Runs alternate; each figure is the median of RUNS runs with the spread (min-max), and
# the engine's peak memory for a tenth of the rows shows what grows with the rows.
# Spreadsheets: a SHEET_ROWS x 10 workbook written by xlwt (65536 rows by default),
# loaded into the model beside python3-xlrd's open_workbook (aim <= 1.0x) and imported
# beside the same rows as a ";"-separated file (aim <= 1.3x); model bytes a cell
# (aim <= 200). SHEETS_ONLY=1 runs only this part.
# Bulk loads (BULK_ONLY=1 runs only this part), each beside the server's own bulk path on
# the same rows into the same empty table, with the server's default durability:
#   - CSV of BULK_ROWS lines (1,000,000) beside mariadb-import --local (aim <= 2.0x);
#   - .xls of XLS_ROWS rows (65,000) and dBase table of DBF_ROWS rows (100,000), ten
#     columns, beside LOAD DATA LOCAL INFILE of the same rows (aim <= 2.0x), each process
#     timed whole by /usr/bin/time -v with its peak memory and its processor time (with
#     the server's during the run, where the peer's work is done); every
#     import of a kind checked to leave the same table (CHECKSUM TABLE); OLD_SHEET_BIN
#     adds a bench_sheet of another tree to the same rounds (before/after);
#   - append/update of BULK_ROWS rows on a composite primary key, half of them already
#     in the table, beside mariadb < the same upserts (INSERT ... ON DUPLICATE KEY UPDATE
#     statements of 5,000 rows, autocommit) (aim <= 1.0x);
#   - the .xls into the same table with an AFTER INSERT trigger writing a log table
#     (TRIGGER_LOG_ENGINE, InnoDB) beside the table without one, alternated (aim <= 3.0x).
#   BULK_PARTS (default "csv xls dbf upsert trigger") picks among the bulk loads. BUSY=N adds N
#   processes that keep a processor busy during the bulk rounds (a load near the core
#   count: BUSY=$(nproc)); they end with the script, or after an hour by themselves.
# Streams (STREAMS_ONLY=1 runs only this part): "kelvane /import" of a saved profile, as
# cron runs it (no display), beside mariadb-import --local on the same CSV of BULK_ROWS
# lines into the same empty table, with the peak memory of both (/usr/bin/time -v)
# (aims: <= 1.5x, <= 64 MiB); then a text file of BIG_MB megabytes (2048) generated in
# the temporary folder when the disk has room, imported the same way (aim: peak
# <= 128 MiB), and deleted; then the engine's peak memory for an XML document and an HTML
# page of the same rows, at SIDE_MB megabytes (256) and at a tenth of that (flat: the
# same peak). KELVANE_BIN and KELVANE_PROFILE_BIN take programs already built.
#   bench/import/run.sh [ROWS] [KEYS] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-1000000}
keys=${2:-100000}
runs=${3:-5}
small=$((rows / 10))
build="$root/build-bench-import"
work=$(mktemp -d /tmp/kelvane-bench-import.XXXXXX)
busy=()
stop() {
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
  "$root/scripts/test-server.sh" stop "$work/srv" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

# BENCH_IMPORT_BIN: a bench_import already built (skips the Release build).
bin=${BENCH_IMPORT_BIN:-$build/bench_import}
if [ -z "${BENCH_IMPORT_BIN:-}" ]; then
  cmake -S "$root/bench/import" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target bench_import bench_sheet >/dev/null
fi
kelvane_bin=${KELVANE_BIN:-$build/kelvane/app/kelvane/kelvane}
profile_bin=${KELVANE_PROFILE_BIN:-$build/kelvane/app/kelvane-profile/kelvane-profile}
if [ -n "${STREAMS_ONLY:-}" ] && { [ -z "${KELVANE_BIN:-}" ] || [ -z "${KELVANE_PROFILE_BIN:-}" ]; }; then
  cmake -S "$root/bench/import" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target kelvane kelvane-profile >/dev/null
fi
sheet_bin=${BENCH_SHEET_BIN:-$build/bench_sheet}
"$root/scripts/test-server.sh" start "$work/srv" >/dev/null
port=$(cat "$work/srv/port")
sql() { mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot --local-infile=1 "$@"; }
sql -e "create database bench; set global local_infile = 1"
table="create table t (id int primary key, name varchar(40), amount decimal(12,2), day date, note text)"

secs() { /usr/bin/time -f "%e" sh -c "$1" 2>&1 >/dev/null | tail -1; }
declare -A times
add() { times[$1]="${times[$1]:-} $2"; }
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ a[NR] = $1 } END { printf "%.2f %.2f %.2f\n", a[int((NR + 1) / 2)], a[1], a[NR] }'; }
report() {  # name peer aim
  read -r e emin emax < <(median "${times[$1]}")
  read -r p pmin pmax < <(median "${times[$2]}")
  awk -v n="$1" -v p2="$2" -v e="$e" -v emin="$emin" -v emax="$emax" -v p="$p" -v pmin="$pmin" -v pmax="$pmax" -v aim="$3" \
    'BEGIN { printf "%-14s %8.2fs (%.2f-%.2f)  %-8s %8.2fs (%.2f-%.2f)  ratio %.2f %s\n", n, e, emin, emax, p2, p, pmin, pmax, (p > 0 ? e / p : 0), aim }'
}

sheets() {
  local n=${SHEET_ROWS:-65536}
  /usr/bin/python3 "$root/tests/fixtures/import/make_workbooks.py" "$work" "$n"
  /usr/bin/python3 - "$work/rows.xls" "$work/rows10.csv" <<'PY'
import sys, xlrd
sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
with open(sys.argv[2], "w") as f:
    for r in range(sheet.nrows):
        f.write(";".join(repr(v) if isinstance(v, float) else v for v in sheet.row_values(r)) + "\n")
PY
  local cols="c1 double" i
  for i in 2 3 4 5 6 7 8 9 10; do
    if ((i % 2)); then cols="$cols, c$i double"; else cols="$cols, c$i varchar(20)"; fi
  done
  declare -A st
  sadd() { st[$1]="${st[$1]:-} $2"; }
  sfresh() { sql bench -e "drop table if exists s; create table s ($cols)"; }
  for ((r = 1; r <= runs; r++)); do
    sadd load "$("$sheet_bin" load "$work/rows.xls" | sed 's/.*seconds=\([0-9.]*\).*/\1/')"
    sadd xlrd "$(secs "/usr/bin/python3 -c 'import sys, xlrd; xlrd.open_workbook(sys.argv[1])' $work/rows.xls")"
    sfresh; out=$("$sheet_bin" xls 127.0.0.1 "$port" bench s "$work/rows.xls")
    sadd xls "$(sed 's/.*seconds=\([0-9.]*\).*/\1/' <<<"$out")"; sadd xls_cpu "$(sed 's/.*cpu=\([0-9.]*\).*/\1/' <<<"$out")"
    sfresh; out=$("$sheet_bin" csv 127.0.0.1 "$port" bench s "$work/rows10.csv")
    sadd csv "$(sed 's/.*seconds=\([0-9.]*\).*/\1/' <<<"$out")"; sadd csv_cpu "$(sed 's/.*cpu=\([0-9.]*\).*/\1/' <<<"$out")"
  done
  for k in load xlrd xls csv xls_cpu csv_cpu; do times[sheet_$k]="${st[$k]}"; done
  echo "sheet rows: $n x 10, runs: $runs (median, min-max)"
  report sheet_load sheet_xlrd "(aim <= 1.0)"
  report sheet_xls sheet_csv "(aim <= 1.3)"
  report sheet_xls_cpu sheet_csv_cpu "(processor time of the two imports)"
  echo "model: $("$sheet_bin" load "$work/rows.xls" | sed 's/.*bytes_per_cell=\([0-9]*\).*/\1/') bytes a cell (aim <= 200)"
}
# Wall seconds and peak resident kilobytes of a program run whole ("S KB").
timed() {
  /usr/bin/time -v "$@" 2>"$work/time.txt" >"$work/out.txt" || echo "failed: $* ($(cat "$work/out.txt"))" >&2
  if grep -q 'errors=[1-9]' "$work/out.txt"; then echo "rows refused: $*: $(cat "$work/out.txt")" >&2; fi
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /User time/ { cpu += $2 } /System time/ { cpu += $2 }
              /Maximum resident set size/ { kb = $2 } END { printf "%.2f %d %.2f\n", s, kb, cpu }' "$work/time.txt"
}
median_kb() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ a[NR] = $1 } END { printf "%.0f", a[int((NR + 1) / 2)] / 1024 }'; }
bulk() {
  local n=${BULK_ROWS:-1000000} xn=${XLS_ROWS:-65000} dn=${DBF_ROWS:-100000} r
  local parts=" ${BULK_PARTS:-csv xls dbf upsert trigger} "
  has() { [[ "$parts" == *" $1 "* ]]; }
  local b="$work/bulk"
  mkdir -p "$b"
  # mariadb-import takes the table name from the file's.
  awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++) printf "%d;name %d;%d.%02d;2024-%02d-%02d;note %d of the import\n", i, i, i, i % 100, 1 + i % 12, 1 + i % 28, i }' > "$b/t.csv"
  /usr/bin/python3 "$root/tests/fixtures/import/make_workbooks.py" "$b" "$xn"
  /usr/bin/python3 - "$b/rows.xls" "$b/s.csv" <<'PY'
import sys, xlrd
sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
with open(sys.argv[2], "w") as f:
    for r in range(sheet.nrows):
        f.write(";".join(repr(v) if isinstance(v, float) else v for v in sheet.row_values(r)) + "\n")
PY
  # A dBase table of ten fields (numbers with decimals, texts, whole numbers, dates) and
  # the same rows as text for LOAD DATA.
  /usr/bin/python3 - "$b/rows.dbf" "$b/d.csv" "$dn" <<'PY'
import datetime, sys, dbf
spec = []
for i in range(1, 11):
    spec.append("f%d %s" % (i, ["N(12,1)", "C(20)", "N(9,0)", "D"][(i - 1) % 4]))
table = dbf.Table(sys.argv[1], "; ".join(spec), dbf_type="db3", codepage="cp1252")
table.open(mode=dbf.READ_WRITE)
with open(sys.argv[2], "w") as out:
    for r in range(int(sys.argv[3])):
        row = []
        for i in range(1, 11):
            k = (i - 1) % 4
            row.append([r * 10 + i + 0.5, "t%d_%d" % (r, i), r * 10 + i,
                        datetime.date(2000, 1, 1) + datetime.timedelta(days=(r + i) % 9000)][k])
        table.append(tuple(row))
        out.write(";".join(v.isoformat() if isinstance(v, datetime.date) else str(v) for v in row) + "\n")
table.close()
PY
  # The upserts: half of the keys are in the table before each run.
  awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++) printf "%d;%d;name %d;%d.%02d\n", int((i + 1) / 2), 2 - i % 2, i, i, i % 100 }' > "$b/u.csv"
  awk -F';' 'NR % 2 == 0 { printf "%s;%s;old;0\n", $1, $2 }' "$b/u.csv" > "$b/u-before.csv"
  awk -F';' -v per=5000 '{
      if ((NR - 1) % per == 0) { if (NR > 1) print " on duplicate key update name=values(name),amount=values(amount);"; printf "insert into u (a,b,name,amount) values " } else printf ","
      printf "(%s,%s,\x27%s\x27,\x27%s\x27)", $1, $2, $3, $4 }
    END { print " on duplicate key update name=values(name),amount=values(amount);" }' "$b/u.csv" > "$b/u.sql"

  local cols="" dcols="" i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    if ((i % 2)); then cols="$cols, c$i double"; else cols="$cols, c$i varchar(20)"; fi
    case $(((i - 1) % 4)) in 0) dcols="$dcols, c$i double" ;; 1) dcols="$dcols, c$i varchar(20)" ;; 2) dcols="$dcols, c$i int" ;; 3) dcols="$dcols, c$i date" ;; esac
  done
  declare -A bt
  badd() { bt[$1]="${bt[$1]:-} $2"; }
  bfresh() { sql bench -e "drop table if exists $1; create table $1 ($2)"; }
  local tdef="id int primary key, name varchar(40), amount decimal(12,2), day date, note text"
  local udef="a int, b int, name varchar(40), amount decimal(12,2), primary key (a, b)"
  ufill() { bfresh u "$udef"; sql bench -e "load data local infile '$b/u-before.csv' into table u fields terminated by ';'"; }
  local load="mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot --local-infile=1 bench -e"
  local peer=(mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot --local-infile=1 bench -e)
  # The sheet and dBase imports and their peers, each process timed whole: "S KB CPU".
  # The peer's work is the server's: "_cpu" is the process's processor time with the
  # server's during the run (its clock ticks from /proc).
  local w kb cpu s0 s1 hz; hz=$(getconf CLK_TCK)
  server_ticks() { awk '{ print $14 + $15 }' "/proc/$(cat "$work/srv/pid")/stat"; }
  tadd() {
    s0=$(server_ticks); read -r w kb cpu < <(timed "${@:2}"); s1=$(server_ticks)
    badd "$1" "$w"; badd "$1_kb" "$kb"; badd "$1_cpu" "$(awk -v c="$cpu" -v a="$s0" -v b="$s1" -v hz="$hz" 'BEGIN { printf "%.2f", c + (b - a) / hz }')"
  }
  # Every import of a kind (ours, and OLD_SHEET_BIN's) leaves the same table.
  declare -A sums
  same() {
    local got; got=$(sql -N bench -e "checksum table $2" | cut -f2)
    [ -z "${sums[$1]:-}" ] && sums[$1]=$got
    [ "${sums[$1]}" = "$got" ] || { echo "checksum of $2 after the $1 import differs: $got, before ${sums[$1]}" >&2; exit 1; }
  }
  local old=${OLD_SHEET_BIN:-} j
  for ((j = 0; j < ${BUSY:-0}; j++)); do
    timeout 3600 sh -c 'while :; do :; done' &
    busy+=($!)
  done
  echo "bulk rounds start: load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs, ${BUSY:-0} busy processes added"
  for ((r = 1; r <= runs; r++)); do
    if has csv; then
      bfresh t "$tdef"; badd csv "$(engine "$b/t.csv" append | sed 's/.*seconds=\([0-9.]*\).*/\1/')"
      bfresh t "$tdef"; badd import "$(secs "mariadb-import --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot --local --fields-terminated-by=';' bench $b/t.csv")"
    fi
    # With OLD_SHEET_BIN, a bench_sheet of another tree in the same rounds; the order of
    # the programs turns every round.
    local order="new old peer"
    ((r % 2)) || order="peer old new"
    for who in $order; do
      [ "$who" = old ] && [ -z "$old" ] && continue
      if has xls; then
        bfresh s "${cols#, }"
        case $who in
          new) tadd xls "$sheet_bin" xls 127.0.0.1 "$port" bench s "$b/rows.xls"; same xls s ;;
          old) tadd xls_old "$old" xls 127.0.0.1 "$port" bench s "$b/rows.xls"; same xls s ;;
          peer) tadd xls_load "${peer[@]}" "load data local infile '$b/s.csv' into table s fields terminated by ';'" ;;
        esac
      fi
      if has dbf; then
        bfresh d "${dcols#, }"
        case $who in
          new) tadd dbf "$sheet_bin" dbf 127.0.0.1 "$port" bench d "$b/rows.dbf"; same dbf d ;;
          old) tadd dbf_old "$old" dbf 127.0.0.1 "$port" bench d "$b/rows.dbf"; same dbf d ;;
          peer) tadd dbf_load "${peer[@]}" "load data local infile '$b/d.csv' into table d fields terminated by ';'" ;;
        esac
      fi
    done
    # The workbook into the same table with an AFTER INSERT trigger (writing a log table
    # of TRIGGER_LOG_ENGINE, InnoDB by default) beside it without one (the held run, by
    # LOAD DATA); aim <= 3.0. With OLD_SHEET_BIN, that program into the table with the
    # trigger too. The order turns every round; all leave the same table.
    if has trigger; then
      local tw tlist="plain trigger${old:+ trigger_old}"
      ((r % 2)) || tlist=$(tr ' ' '\n' <<<"$tlist" | tac | tr '\n' ' ')
      for tw in $tlist; do
        bfresh s "${cols#, }"
        if [ "$tw" != plain ]; then
          sql bench -e "drop table if exists s_log; create table s_log (c1 double) engine=${TRIGGER_LOG_ENGINE:-InnoDB};
                        create trigger s_ai after insert on s for each row insert into s_log values (new.c1)"
          tadd "xls_$tw" "$([ "$tw" = trigger ] && echo "$sheet_bin" || echo "$old")" xls 127.0.0.1 "$port" bench s "$b/rows.xls"
          same xls s
          [ "$(sql -N bench -e 'select count(*) from s_log')" = "$xn" ] || { echo "the trigger's log is not whole" >&2; exit 1; }
        else
          tadd xls_plain "$sheet_bin" xls 127.0.0.1 "$port" bench s "$b/rows.xls"; same xls s
        fi
      done
    fi
    if has upsert; then
      ufill; badd upsert "$("$bin" 127.0.0.1 "$port" bench u "$b/u.csv" upsert | sed 's/.*seconds=\([0-9.]*\).*/\1/')"
      ufill; badd upserts "$(secs "mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot bench < $b/u.sql")"
    fi
  done
  for k in csv import xls xls_load dbf dbf_load upsert upserts xls_old dbf_old xls_trigger xls_plain xls_trigger_old; do
    times[bulk_$k]="${bt[$k]:-}"; times[bulk_${k}_cpu]="${bt[${k}_cpu]:-}"
  done
  echo "bulk: CSV $n lines, xls $xn rows, dBase $dn rows, upserts $n rows; runs: $runs (median, min-max);" \
       "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  has csv && report bulk_csv bulk_import "(CSV beside mariadb-import --local; aim <= 2.0)"
  if has xls; then
    report bulk_xls bulk_xls_load "(.xls beside LOAD DATA of its rows; aim <= 2.0)"
    report bulk_xls_cpu bulk_xls_load_cpu "(processor time, each process with the server's)"
    if [ -n "$old" ]; then
      report bulk_xls_old bulk_xls_load "(OLD_SHEET_BIN)"
      report bulk_xls_old_cpu bulk_xls_load_cpu "(OLD_SHEET_BIN, processor time)"
    fi
    echo "  peak memory: .xls import $(median_kb "${bt[xls_kb]}") MiB${old:+ (OLD_SHEET_BIN $(median_kb "${bt[xls_old_kb]}") MiB)}, LOAD DATA client $(median_kb "${bt[xls_load_kb]}") MiB"
  fi
  if has dbf; then
    report bulk_dbf bulk_dbf_load "(dBase beside LOAD DATA of its rows; aim <= 2.0)"
    report bulk_dbf_cpu bulk_dbf_load_cpu "(processor time, each process with the server's)"
    if [ -n "$old" ]; then
      report bulk_dbf_old bulk_dbf_load "(OLD_SHEET_BIN)"
      report bulk_dbf_old_cpu bulk_dbf_load_cpu "(OLD_SHEET_BIN, processor time)"
    fi
    echo "  peak memory: dBase import $(median_kb "${bt[dbf_kb]}") MiB${old:+ (OLD_SHEET_BIN $(median_kb "${bt[dbf_old_kb]}") MiB)}, LOAD DATA client $(median_kb "${bt[dbf_load_kb]}") MiB"
  fi
  has upsert && report bulk_upsert bulk_upserts "(append/update beside mariadb < the upserts; aim <= 1.0)"
  if has trigger; then
    report bulk_xls_trigger bulk_xls_plain "(.xls into a table with a trigger beside the same table without; aim <= 3.0)"
    report bulk_xls_trigger_cpu bulk_xls_plain_cpu "(processor time, each process with the server's)"
    if [ -n "$old" ]; then
      report bulk_xls_trigger_old bulk_xls_plain "(OLD_SHEET_BIN into the table with the trigger)"
      report bulk_xls_trigger_old_cpu bulk_xls_plain_cpu "(OLD_SHEET_BIN, processor time)"
    fi
  fi
  return 0
}
streams() {
  local n=${BULK_ROWS:-1000000} mb=${BIG_MB:-2048} r
  local b="$work/streams"
  mkdir -p "$b/config" "$b/data"
  export XDG_CONFIG_HOME="$b/config" XDG_DATA_HOME="$b/data"
  # mariadb-import takes the table name from the file's.
  awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++) printf "%d;name %d;%d.%02d;2024-%02d-%02d;note %d of the import\n", i, i, i, i % 100, 1 + i % 12, 1 + i % 28, i }' > "$b/t.csv"
  printf '\n' | "$profile_bin" save Bench 127.0.0.1 "$port" root >/dev/null
  "$bin" 127.0.0.1 "$port" bench t "$b/t.csv" profile csv
  local tdef="id int primary key, name varchar(40), amount decimal(12,2), day date, note text"
  # Wall seconds and peak resident kilobytes of a command.
  vtime() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '
      /Elapsed \(wall clock\)/ { k = split($2, a, ":"); s = (k == 3) ? a[1] * 3600 + a[2] * 60 + a[3] : a[1] * 60 + a[2] }
      /Maximum resident set size/ { m = $2 }
      END { print s, m }'
  }
  count() { sql bench -N -e "select count(*) from $1"; }
  declare -A mem
  madd() { mem[$1]="${mem[$1]:-} $2"; }
  local s m
  for ((r = 1; r <= runs; r++)); do
    sql bench -e "drop table if exists t; create table t ($tdef)"
    read -r s m < <(vtime env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$kelvane_bin" /import Bench bench csv)
    [ "$(count t)" = "$n" ] || { echo "kelvane /import left $(count t) rows, not $n" >&2; exit 1; }
    add stream_kelvane "$s"; madd kelvane "$m"
    sql bench -e "drop table if exists t; create table t ($tdef)"
    read -r s m < <(vtime mariadb-import --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot --local --fields-terminated-by=';' bench "$b/t.csv")
    [ "$(count t)" = "$n" ] || { echo "mariadb-import left $(count t) rows, not $n" >&2; exit 1; }
    add stream_mariadb "$s"; madd mariadb "$m"
  done
  echo "streams: CSV $n lines ($(du -m "$b/t.csv" | cut -f1) MB), runs: $runs (median, min-max);" \
       "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  report stream_kelvane stream_mariadb "(kelvane /import beside mariadb-import --local; aim <= 1.5)"
  read -r mk mkmin mkmax < <(median "${mem[kelvane]}")
  read -r mm mmmin mmmax < <(median "${mem[mariadb]}")
  awk -v a="$mk" -v b="$mkmin" -v c="$mkmax" -v d="$mm" -v e="$mmmin" -v f="$mmmax" \
    'BEGIN { printf "peak memory    kelvane %.1f MiB (%.1f-%.1f)  mariadb-import %.1f MiB (%.1f-%.1f)  (aim <= 64 MiB)\n", a / 1024, b / 1024, c / 1024, d / 1024, e / 1024, f / 1024 }'
  rm -f "$b/t.csv"

  # The large file: the disk must hold it and the table's copy of it.
  local free_mb
  free_mb=$(df -Pm "$b" | awk 'NR == 2 { print $4 }')
  if ((free_mb < mb * 3 + 1024)); then
    echo "big file: skipped, $free_mb MB free on $(df -P "$b" | awk 'NR == 2 { print $6 }') (needs $((mb * 3 + 1024)) MB)"
    return
  fi
  awk -v bytes=$((mb * 1024 * 1024)) 'BEGIN { for (i = 1; size < bytes; i++) { line = sprintf("%d;name %d;%d.%02d;2024-%02d-%02d;note %d of the import\n", i, i, i % 100000, i % 100, 1 + i % 12, 1 + i % 28, i); printf "%s", line; size += length(line) } }' > "$b/big.csv"
  local lines
  lines=$(wc -l < "$b/big.csv")
  "$bin" 127.0.0.1 "$port" bench t "$b/big.csv" profile big
  sql bench -e "drop table if exists t; create table t ($tdef)"
  read -r s m < <(vtime env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$kelvane_bin" /import Bench bench big)
  local got
  got=$(count t)
  awk -v s="$s" -v m="$m" -v mb="$(du -m "$b/big.csv" | cut -f1)" -v lines="$lines" -v got="$got" \
    'BEGIN { printf "big file       %d MB, %d lines: kelvane /import %.1f s, %d rows, peak memory %.1f MiB (aim <= 128 MiB)\n", mb, lines, s, got, m / 1024 }'
  rm -f "$b/big.csv"
  sql bench -e "drop table if exists t"

  # XML and HTML: peak memory at two sizes.
  local side=${SIDE_MB:-256} size kind
  for size in $((side / 10)) "$side"; do
    awk -v bytes=$((size * 1024 * 1024)) 'BEGIN { print "<?xml version=\"1.0\"?>\n<RECORDS>"; for (i = 1; size < bytes; i++) { line = sprintf("<RECORD><ID>%d</ID><NAME>name %d</NAME><AMOUNT>%d.%02d</AMOUNT><DAY>2024-%02d-%02d</DAY><NOTE>note %d of the import</NOTE></RECORD>\n", i, i, i % 100000, i % 100, 1 + i % 12, 1 + i % 28, i); printf "%s", line; size += length(line) } print "</RECORDS>" }' > "$b/side.xml"
    awk -v bytes=$((size * 1024 * 1024)) 'BEGIN { print "<html><body><table>"; for (i = 1; size < bytes; i++) { line = sprintf("<tr><td>%d</td><td>name %d</td><td>%d.%02d</td><td>2024-%02d-%02d</td><td>note %d of the import</td></tr>\n", i, i, i % 100000, i % 100, 1 + i % 12, 1 + i % 28, i); printf "%s", line; size += length(line) } print "</table></body></html>" }' > "$b/side.html"
    for kind in xml html; do
      sql bench -e "drop table if exists t; create table t ($tdef)"
      local out
      out=$("$bin" 127.0.0.1 "$port" bench t "$b/side.$kind" "$kind")
      awk -v k="$kind" -v mb="$(du -m "$b/side.$kind" | cut -f1)" -v out="$out" 'BEGIN {
        split(out, f, " "); for (i in f) { split(f[i], kv, "="); v[kv[1]] = kv[2] }
        printf "%-14s %d MB: %d rows in %.1f s, engine peak memory %.1f MiB\n", k, mb, v["rows"], v["seconds"], v["peak_kb"] / 1024 }'
    done
  done
  rm -f "$b/side.xml" "$b/side.html"
  sql bench -e "drop table if exists t"
}
if [ -n "${STREAMS_ONLY:-}" ]; then
  streams
  exit 0
fi
if [ -n "${SHEETS_ONLY:-}" ]; then
  sheets
  exit 0
fi

gen() {  # file of N records, per-row insert script beside it
  awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++) printf "%d;name %d;%d.%02d;2024-%02d-%02d;note %d of the import\n", i, i, i, i % 100, 1 + i % 12, 1 + i % 28, i }' > "$2"
  awk -F';' '{ printf "insert into t values (%s,\x27%s\x27,%s,\x27%s\x27,\x27%s\x27);\n", $1, $2, $3, $4, $5 }' "$2" > "$2.sql"
}
gen "$rows" "$work/rows.csv"
gen "$small" "$work/small.csv"
awk -v n="$keys" -v rows="$rows" 'BEGIN { srand(7); for (i = 1; i <= n; i++) { k = 1 + int(rand() * rows); printf "%d;new %d\n", k, k } }' > "$work/keys.csv"
awk -F';' '{ printf "update t set name = \x27%s\x27 where id = %s;\n", $2, $1 }' "$work/keys.csv" > "$work/update.sql"
awk -F';' '{ printf "delete from t where id = %s;\n", $1 }' "$work/keys.csv" > "$work/delete.sql"

fresh() { sql bench -e "drop table if exists t; $table"; }
filled() { fresh; sql bench -e "load data local infile '$work/rows.csv' into table t fields terminated by ';'"; }
engine() { "$bin" 127.0.0.1 "$port" bench t "$1" "$2"; }
if [ -n "${BULK_ONLY:-}" ]; then
  bulk
  exit 0
fi

for ((r = 1; r <= runs; r++)); do
  fresh; add engine "$(engine "$work/rows.csv" append | sed 's/.*seconds=\([0-9.]*\).*/\1/')"
  fresh; add inserts "$(secs "mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot bench < $work/rows.csv.sql")"
  fresh; add load "$(secs "mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot --local-infile=1 bench -e \"load data local infile '$work/rows.csv' into table t fields terminated by ';'\"")"
  filled; add engine_update "$(engine "$work/keys.csv" update | sed 's/.*seconds=\([0-9.]*\).*/\1/')"
  filled; add updates "$(secs "mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot bench < $work/update.sql")"
  filled; add engine_delete "$(engine "$work/keys.csv" delete | sed 's/.*seconds=\([0-9.]*\).*/\1/')"
  filled; add deletes "$(secs "mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot bench < $work/delete.sql")"
done
fresh; big_kb=$(engine "$work/rows.csv" append | sed 's/.*peak_kb=\([0-9]*\).*/\1/')
fresh; small_kb=$(engine "$work/small.csv" append | sed 's/.*peak_kb=\([0-9]*\).*/\1/')

echo "rows: $rows, keys: $keys, runs: $runs (median, min-max)"
report engine inserts "(aim <= 1.3)"
report engine load "(the limit)"
report engine_update updates "(aim <= 1.5)"
report engine_delete deletes "(aim <= 1.5)"
echo "engine peak memory: $big_kb KB for $rows rows, $small_kb KB for $small rows"
sheets
bulk
streams
