#!/bin/bash
# A 65,000-row workbook (XLS_ROWS) into a ten-column InnoDB table whose AFTER INSERT trigger
# writes each row's first cell into a log table of TRIGGER_LOG_ENGINE (MyISAM): the rows go
# one by one, in transactions of a hundred rows. The program of this tree beside
# OLD_SHEET_BIN (a bench_sheet of another tree: the before) and the same workbook into the
# table without the trigger, hyperfine, RUNS rounds of one run each, the order turned every
# round, the table and its log made afresh before every run; each program once first
# must leave the whole table and a whole log. Beside them the floor: the mariadb client
# sending the same rows as single-row INSERTs in one transaction.
#   bench/import/run_trigger.sh [RUNS]
# BENCH_SHEET_BIN takes a program already built instead of building it (Release) in
# build-bench-import.
set -euo pipefail
runs=${1:-7}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD:-$root/build-bench-import}
if [ -z "${BENCH_SHEET_BIN:-}" ]; then
  cmake -S "$root/bench/import" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target bench_sheet >/dev/null
fi
bin=${BENCH_SHEET_BIN:-$build/bench_sheet}
old=${OLD_SHEET_BIN:-}
rows=${XLS_ROWS:-65000}
engine=${TRIGGER_LOG_ENGINE:-MyISAM}
work=$(mktemp -d /tmp/kelvane-bench-trigger.XXXXXX)
stop() {
  "$root/scripts/test-server.sh" stop "$work/srv" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT
"$root/scripts/test-server.sh" start "$work/srv" >/dev/null
port=$(cat "$work/srv/port")
sql() { mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot "$@"; }
sql -e "create database bench; set global local_infile = 1"
/usr/bin/python3 "$root/tests/fixtures/import/make_workbooks.py" "$work" "$rows" >/dev/null
cols="c1 double"
for i in 2 3 4 5 6 7 8 9 10; do
  if ((i % 2)); then cols="$cols, c$i double"; else cols="$cols, c$i varchar(20)"; fi
done
# The table afresh, with the trigger and its log or without.
cat >"$work/trigger.sh" <<EOF
mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot bench -e "drop table if exists s, s_log;
  create table s ($cols) engine=InnoDB; create table s_log (c1 double) engine=$engine;
  create trigger s_ai after insert on s for each row insert into s_log values (new.c1)"
EOF
cat >"$work/plain.sh" <<EOF
mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot bench -e "drop table if exists s, s_log;
  create table s ($cols) engine=InnoDB"
EOF
import="xls 127.0.0.1 $port bench s $work/rows.xls"
# Each program once first: the table and the log are whole.
for b in "$bin" ${old:+"$old"}; do
  sh "$work/trigger.sh"
  "$b" $import >/dev/null
  [ "$(sql -N bench -e 'select (select count(*) from s) = '"$rows"' and (select count(*) from s_log) = '"$rows")" = 1 ] ||
    { echo "$b: the table or its log is not whole" >&2; exit 1; }
done
# The floor: the mariadb client sending the same rows as one single-row INSERT a row, in
# one transaction, into the table with the trigger.
{
  echo "start transaction;"
  mariadb-dump --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot --no-create-info --skip-extended-insert \
    --skip-add-locks --skip-disable-keys --skip-triggers --compact bench s
  echo "commit;"
} >"$work/floor.sql"
floor="mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot bench <$work/floor.sql"
# Rounds of one run each, the programs' order turned every round (hyperfine runs a
# command's runs one after another).
names=("after: into the table with the trigger" "after: into the table without" "floor: mariadb, a transaction of single-row INSERTs")
lines=("$bin $import" "$bin $import" "$floor")
prepares=("sh $work/trigger.sh" "sh $work/plain.sh" "sh $work/trigger.sh")
if [ -n "$old" ]; then
  names+=("before: into the table with the trigger"); lines+=("$old $import"); prepares+=("sh $work/trigger.sh")
fi
for ((r = 1; r <= runs; r++)); do
  args=()
  n=${#names[@]}
  for ((k = 0; k < n; k++)); do
    i=$(( (k + r) % n ))
    args+=(--prepare "${prepares[$i]}" -n "${names[$i]}" "${lines[$i]}")
  done
  hyperfine --runs 1 --style none --export-json "$work/round$r.json" "${args[@]}" >/dev/null 2>&1
done
echo "workbook of $rows rows, log $engine, $runs rounds; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work" "$runs" <<'PY'
import collections, json, statistics, sys
times = collections.defaultdict(list)
for r in range(1, int(sys.argv[2]) + 1):
    for result in json.load(open('%s/round%d.json' % (sys.argv[1], r)))['results']:
        times[result['command']] += result['times']
for name, t in sorted(times.items()):
    print('%-42s median %.2f s (%.2f-%.2f), %d runs' % (name, statistics.median(t), min(t), max(t), len(t)))
ours = times.get('after: into the table with the trigger')
floor = times.get('floor: mariadb, a transaction of single-row INSERTs')
if ours and floor:
    print('with the trigger / floor: %.2f' % (statistics.median(ours) / statistics.median(floor)))
PY
