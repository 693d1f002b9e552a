#!/bin/bash
# Renders a list report (four columns, page X of Y, a total) over a table of ROWS rows
# and writes it straight to PDF (each page handed on once drawn), to PDF from pages kept
# in memory (as the viewer prints), and to a report archive, RUNS times each,
# alternating; prints pages per second and peak memory (GNU time), median and spread,
# then the same at a tenth of the rows. No Debian program renders such reports, so
# there is no peer run.
#   bench/report/run.sh [ROWS] [RUNS]
# KINDS="pdf" (a list of pdf, kept, raf, keptraf) runs only those.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-100000}
runs=${2:-5}
kinds=${KINDS:-pdf kept raf keptraf}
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
  local pages=0
  declare -A rate mem
  for ((i = 0; i < runs; i++)); do
    for kind in $kinds; do
      out=$(/usr/bin/time -v "$build/bench_report" "$port" "$kind" "$work/out.$kind" 2>"$work/time")
      pages=${out%% *}
      secs=${out##* }
      rate[$kind]+="$(awk -v p="$pages" -v s="$secs" 'BEGIN {printf "%.1f", p / s}') "
      mem[$kind]+="$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/time") "
    done
  done
  echo "$n rows, $pages pages:"
  for kind in $kinds; do
    printf '  %-5s pages/s %s; peak MiB %s\n' "$kind" "$(printf '%s\n' ${rate[$kind]} | stats)" "$(printf '%s\n' ${mem[$kind]} | stats)"
  done
  [ -f "$work/out.raf" ] && echo "  archive size $(stat -c %s "$work/out.raf") bytes"
  [ -f "$work/out.pdf" ] && echo "  PDF size $(stat -c %s "$work/out.pdf") bytes"
  rm -f "$work"/out.*
}

measure "$rows"
measure $((rows / 10))
