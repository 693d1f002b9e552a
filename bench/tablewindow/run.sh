#!/bin/bash
# The table data window opening a ROWS-row table offscreen with "Limit Records" off, read at
# open ("local") and with the first row first and the rest on the worker ("dynamic"), beside
# `mariadb --quick -B` and `mariadb -B` reading the same table: time to the first rows and to
# the last, peak memory, the longest event-loop stall. Then a title click with the limit on
# against `mariadb -B` running the same ORDER BY ... LIMIT. RUNS alternated runs each, medians
# with the spread. Last, the window reloads the table ten times with F5 (rest on the worker),
# printing the resident and peak memory after each reload: a reload frees the rows before.
# Starts a throwaway server of its own.
#   bench/tablewindow/run.sh [ROWS] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-1000000}
runs=${2:-5}
build="$root/build-bench-tablewindow"
srv=$(mktemp -d /tmp/kelvane-bench.XXXXXX)
trap '"$root/scripts/test-server.sh" stop "$srv" >/dev/null 2>&1 || true; rm -rf "$srv"' EXIT

cmake -S "$root/bench/tablewindow" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_tablewindow -- -l 12 >/dev/null
"$root/scripts/test-server.sh" start "$srv" >/dev/null
port=$(cat "$srv/port")
export XDG_CONFIG_HOME="$srv/config" XDG_DATA_HOME="$srv/share"
sql() { mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot "$@"; }

sql -e "create database bench"
sql bench -e "create table t (id int primary key, name varchar(40), amount decimal(12,2),
  at datetime, note text);
  insert into t select seq, concat('name ', (seq * 7919) mod $rows), seq * 1.25,
  '2024-01-01' + interval seq second, repeat(concat('note ', seq, ' '), 1 + seq mod 5) from seq_1_to_$rows;"
sql bench -e "select * from t" >/dev/null  # warm the server's cache

window() { "$build/bench_tablewindow" 127.0.0.1 "$port" root bench t "$@"; }
field() { sed -E "s/.*$1=([0-9.]+).*/\1/" <<<"$2"; }
client() {  # prints "seconds peak_kb"
  /usr/bin/time -f "%e %M" mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot "$@" bench 2>&1 >/dev/null | tail -1
}
declare -A col
add() { col[$1]+="$2 "; }
for ((i = 0; i < runs; i++)); do
  o=$(window local);   add lf "$(field first_s "$o")"; add ll "$(field last_s "$o")"; add ls "$(field stall_ms "$o")"; add lm "$(field peak_kb "$o")"
  o=$(window dynamic); add df "$(field first_s "$o")"; add dl "$(field last_s "$o")"; add ds "$(field stall_ms "$o")"; add dm "$(field peak_kb "$o")"
  read -r s kb < <(client --quick -B -e "select * from t"); add qs "$s"; add qm "$kb"
  read -r s kb < <(client -B -e "select * from t");         add bs "$s"; add bm "$kb"
  # The other runs store "Limit Records" off for the table: the click runs with settings of its own.
  o=$(XDG_CONFIG_HOME="$srv/config-sort" window sort name); add sl "$(field last_s "$o")"; add ss "$(field stall_ms "$o")"
  read -r s kb < <(client -B -e "select * from t order by name LIMIT 0,1000"); add os "$s"
done
# median and spread of a list of numbers
stat() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{ a[NR] = $1 } END {
  m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%g (%g-%g)", m, a[1], a[NR] }'; }
med() { stat "$1" | cut -d' ' -f1; }
echo "rows=$rows runs=$runs (median, spread)"
echo "window, read at open:     first rows $(stat "${col[lf]}") s, last $(stat "${col[ll]}") s, stall $(stat "${col[ls]}") ms, peak $(stat "${col[lm]}") kB"
echo "window, rest on worker:   first rows $(stat "${col[df]}") s, last $(stat "${col[dl]}") s, stall $(stat "${col[ds]}") ms, peak $(stat "${col[dm]}") kB"
echo "mariadb --quick -B:       $(stat "${col[qs]}") s, peak $(stat "${col[qm]}") kB"
echo "mariadb -B:               $(stat "${col[bs]}") s, peak $(stat "${col[bm]}") kB"
echo "title click, limit on:    $(stat "${col[sl]}") s, stall $(stat "${col[ss]}") ms; mariadb -B same ORDER BY ... LIMIT: $(stat "${col[os]}") s"
awk -v l="$(med "${col[ll]}")" -v d="$(med "${col[dl]}")" -v df="$(med "${col[df]}")" -v q="$(med "${col[qs]}")" \
    -v lm="$(med "${col[lm]}")" -v dm="$(med "${col[dm]}")" -v bm="$(med "${col[bm]}")" \
    -v sl="$(med "${col[sl]}")" -v os="$(med "${col[os]}")" 'BEGIN {
  printf "last rows / streamed client: local %.2f, dynamic %.2f (aim <= 2)\n", l / q, d / q;
  printf "peak memory / buffered client: local %.2f, dynamic %.2f (aim <= 1)\n", lm / bm, dm / bm;
  printf "first rows / full time (dynamic): %.3f (aim <= 0.05)\n", df / d;
  printf "title click / mariadb -B: %.2f (aim <= 1.5)\n", sl / os }'
echo "ten reloads with F5 (rest on the worker); memory after each:"
window reload 10 | grep '^reload='
