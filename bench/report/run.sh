#!/bin/bash
# Renders a list report (four columns, page X of Y, a total) over a table of ROWS rows
# and writes it to PDF and to a report archive, RUNS times each, alternating; prints
# pages per second (median and spread) and peak memory, then the same at a tenth of the
# rows: rows are streamed, so memory beyond the rendered pages does not grow with them.
# No Debian program renders such reports, so there is no peer run.
#   bench/report/run.sh [ROWS] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-100000}
runs=${2:-5}
build="$root/build-bench-report"
work=$(mktemp -d /tmp/kelvane-bench-report.XXXXXX)
stop() {
  "$root/scripts/test-server.sh" stop "$work/srv" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

cmake -S "$root/bench/report" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_report >/dev/null
"$root/scripts/test-server.sh" start "$work/srv" >/dev/null
port=$(cat "$work/srv/port")
sql() { mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot "$@"; }
sql -e "create database bench"

stats() { sort -n | awk '{v[NR] = $1} END {printf "median %.1f (min %.1f, max %.1f)", v[int((NR + 1) / 2)], v[1], v[NR]}'; }

measure() {
  local n=$1
  sql bench -e "drop table if exists t; create table t (id int primary key, name varchar(64),
    amount decimal(12,2), at datetime);
    insert into t select seq, concat('name ', seq), seq * 1.25, '2024-01-01' + interval seq second
    from seq_1_to_$n;"
  local pdf=() raf=() pdfmem=() rafmem=() pages=0
  for ((i = 0; i < runs; i++)); do
    for kind in pdf raf; do
      out=$(/usr/bin/time -f "%M" "$build/bench_report" "$port" "$kind" "$work/out.$kind" 2>"$work/time")
      pages=${out%% *}
      secs=${out##* }
      rate=$(awk -v p="$pages" -v s="$secs" 'BEGIN {printf "%.1f", p / s}')
      mem=$(tail -1 "$work/time")
      if [ "$kind" = pdf ]; then pdf+=("$rate"); pdfmem+=("$mem"); else raf+=("$rate"); rafmem+=("$mem"); fi
    done
  done
  echo "$n rows, $pages pages:"
  echo "  PDF:     pages/s $(printf '%s\n' "${pdf[@]}" | stats); peak KB $(printf '%s\n' "${pdfmem[@]}" | stats)"
  echo "  archive: pages/s $(printf '%s\n' "${raf[@]}" | stats); peak KB $(printf '%s\n' "${rafmem[@]}" | stats)"
  echo "  archive size $(stat -c %s "$work/out.raf") bytes"
}

measure "$rows"
measure $((rows / 10))
