#!/bin/bash
# Exports a table of ROWS rows (int key, varchar(64), decimal(12,2), datetime, text) to a
# text file through a TMySQLDataset (open included), beside `mariadb -B -e` on the same
# SELECT, alternating RUNS times each; prints medians with their spread, the ratio, the run
# with the progress form shown against the run without, and peak memory beside the open
# dataset's. Then HTML and XML beside `mariadb --html` and `mariadb --xml`, and the RTF
# writer's peak memory at ROWS and at a tenth of them (its body waits in a file). Then
# the SQL script beside `mariadb-dump --no-create-info` of the same table, and an XLS file of the first 65,000 rows (the
# format's limit) beside gnumeric's ssconvert turning the same rows from text into XLS,
# and an XLSX workbook of all rows beside ssconvert turning them from text into XLSX, with
# the workbook writer's peak memory at ROWS and at a tenth of them. Then a PDF document
# beside ssconvert turning the same rows from text into PDF, the dBase table and the SPSS
# file beside `mariadb -B -e`, and the three writers' peak memory at ROWS and at a tenth.
#   bench/export/run.sh [ROWS] [RUNS]
# ONLY=tables runs the PDF, dBase and SPSS part alone; ONLY=sqlxml the SQL script beside
# `mariadb-dump --no-create-info` and XML beside `mariadb --xml` alone, alternated, with
# the wall time and the CPU time (user + system) of each (the machine may be shared).
# ONLY=cmdline runs the program itself, `kelvane /export CONNECTION DATABASE PROFILE`, with
# a saved connection and two export profiles (an SQL script and tab-separated text), beside
# `mariadb-dump --no-create-info` and `mariadb -B -e` (and `mariadb --quick -B -e`), alternated,
# with wall and CPU time and the peak memory of every process (GNU time -v), and the dump
# once more followed by a sync of its file (the export syncs its file before the rename);
# then checks that both files are byte for byte those of an export from a dataset that
# caches its rows.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-100000}
runs=${2:-5}
build="$root/build-bench-export"
work=$(mktemp -d /tmp/kelvane-bench-export.XXXXXX)
stop() {
  "$root/scripts/test-server.sh" stop "$work/srv" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT

command -v ssconvert >/dev/null || { sudo=; [ "$(id -u)" -ne 0 ] && sudo=sudo;
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends gnumeric >/dev/null; }
cmake -S "$root/bench/export" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_export >/dev/null
"$root/scripts/test-server.sh" start "$work/srv" >/dev/null
port=$(cat "$work/srv/port")
sql() { mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot "$@"; }
sql -e "create database bench"
sql bench -e "create table t (id int primary key, name varchar(64), amount decimal(12,2),
  at datetime, note text);
  insert into t select seq, concat('name ', seq), seq * 1.25, '2024-01-01' + interval seq second,
  repeat(concat('note ', seq, ' '), 1 + seq mod 5) from seq_1_to_$rows;"

only=${ONLY:-all}
if [ "$only" = cmdline ]; then
  cmake --build "$build" --target kelvane kelvane-profile >/dev/null
  kelvane="$build/kelvane/app/kelvane/kelvane"
  [ -x "$kelvane" ] || kelvane=$(find "$build" -type f -name kelvane -perm -u+x | head -1)
  profiletool=$(find "$build" -type f -name kelvane-profile -perm -u+x | head -1)
  export XDG_CONFIG_HOME="$work/xdg/config" XDG_DATA_HOME="$work/xdg/data" XDG_STATE_HOME="$work/xdg/state"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
  unset DISPLAY WAYLAND_DISPLAY
  echo "" | "$profiletool" save bench 127.0.0.1 "$port" root >/dev/null
  "$build/bench_export" profile bench bench t sql SQL "$work/own.sql"
  "$build/bench_export" profile bench bench t text Text "$work/own.txt"
  # "wall cpu peak_kb" of a command (GNU time -v: elapsed, user + system, maximum resident set).
  # /export ends with 1 when the export is done.
  timed() {
    local code=0
    /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || code=$?
    if [ "$code" -ne 0 ] && [ "$code" -ne 1 -o "$1" != "$kelvane" ]; then cat "$work/stderr" >&2; return 1; fi
    awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i]}
                /User time/ {u = $2} /System time/ {s = $2} /Maximum resident set size/ {m = $2}
                END {printf "%.3f %.3f %d\n", w, u + s, m}' "$work/time"
  }
  client="--no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot"
  declare -a sw sc sm pw pc pm yw tw tc tm bw bc bm qw qc qm
  for ((i = 0; i < runs; i++)); do
    read -r w c m < <(timed sh -c "mariadb-dump $client --no-create-info bench t > $work/peer.sql"); pw+=("$w"); pc+=("$c"); pm+=("$m")
    # The export's file is on the disk when it ends (the sync before its rename); the
    # dump's, made the same, for a like-for-like figure.
    read -r w c m < <(timed sh -c "mariadb-dump $client --no-create-info bench t > $work/peer.sql && sync $work/peer.sql"); yw+=("$w")
    read -r w c m < <(timed "$kelvane" /export bench bench sql); sw+=("$w"); sc+=("$c"); sm+=("$m")
    read -r w c m < <(timed sh -c "mariadb $client -B -e 'select * from t' bench > $work/peer.txt"); bw+=("$w"); bc+=("$c"); bm+=("$m")
    read -r w c m < <(timed "$kelvane" /export bench bench text); tw+=("$w"); tc+=("$c"); tm+=("$m")
    read -r w c m < <(timed sh -c "mariadb $client --quick -B -e 'select * from t' bench > $work/peer.txt"); qw+=("$w"); qc+=("$c"); qm+=("$m")
  done
  stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.2f s (min %.2f, max %.2f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
  mem() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.1f MiB (min %.1f, max %.1f)", a[int((NR+1)/2)] / 1024, a[1] / 1024, a[NR] / 1024}'; }
  median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
  echo "rows: $rows, runs: $runs, alternated; wall, CPU (user + system), peak resident memory"
  echo "/export to SQL:          wall $(stats "${sw[@]}"), cpu $(stats "${sc[@]}"), peak $(mem "${sm[@]}"), $(stat -c %s "$work/own.sql") bytes"
  echo "mariadb-dump:            wall $(stats "${pw[@]}"), cpu $(stats "${pc[@]}"), peak $(mem "${pm[@]}"), $(stat -c %s "$work/peer.sql") bytes"
  echo "SQL / mariadb-dump:      wall $(ratio "$(median "${sw[@]}")" "$(median "${pw[@]}")"), cpu $(ratio "$(median "${sc[@]}")" "$(median "${pc[@]}")") (aim: wall <= 1.0, peak <= 64 MiB)"
  echo "mariadb-dump, synced:    wall $(stats "${yw[@]}")"
  echo "SQL / dump synced:       wall $(ratio "$(median "${sw[@]}")" "$(median "${yw[@]}")")"
  echo "/export to text:         wall $(stats "${tw[@]}"), cpu $(stats "${tc[@]}"), peak $(mem "${tm[@]}"), $(stat -c %s "$work/own.txt") bytes"
  echo "mariadb -B:              wall $(stats "${bw[@]}"), cpu $(stats "${bc[@]}"), peak $(mem "${bm[@]}")"
  echo "mariadb --quick -B:      wall $(stats "${qw[@]}"), cpu $(stats "${qc[@]}"), peak $(mem "${qm[@]}")"
  echo "text / mariadb -B:       wall $(ratio "$(median "${tw[@]}")" "$(median "${bw[@]}")"), cpu $(ratio "$(median "${tc[@]}")" "$(median "${bc[@]}")") (aim: wall <= 1.0, peak <= 64 MiB)"
  echo "text / mariadb --quick:  wall $(ratio "$(median "${tw[@]}")" "$(median "${qw[@]}")")"
  # The same rows through a dataset that caches them (the way /export read them before).
  "$build/bench_export" 127.0.0.1 "$port" bench t "$work/cached.sql" noform sql >/dev/null
  "$build/bench_export" 127.0.0.1 "$port" bench t "$work/cached.txt" noform text >/dev/null
  for f in sql txt; do
    if cmp -s "$work/own.$f" "$work/cached.$f"; then echo "$f: the same bytes as from cached rows"
    else echo "$f: DIFFERS from the export of cached rows"; cmp "$work/own.$f" "$work/cached.$f" | head -2; fi
  done
  exit 0
fi
if [ "$only" = sqlxml ]; then
  # "wall cpu" of a command, cpu = user + system of it and its children.
  timed() { /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1; awk '{printf "%.3f %.3f\n", $1, $2 + $3}' "$work/time"; }
  declare -a sw sc pw pc xw xc qw qc
  for ((i = 0; i < runs; i++)); do
    read -r w c < <(timed sh -c "mariadb-dump --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot --no-create-info bench t > $work/peer.sql"); pw+=("$w"); pc+=("$c")
    read -r w c < <(timed "$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.sql" noform sql); sw+=("$w"); sc+=("$c")
    read -r w c < <(timed sh -c "mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot --xml -e 'select * from t' bench > $work/peer.xml"); qw+=("$w"); qc+=("$c")
    read -r w c < <(timed "$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.xml" noform xml); xw+=("$w"); xc+=("$c")
  done
  stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.2f s (min %.2f, max %.2f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
  median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
  echo "rows: $rows, runs: $runs (wall, then CPU user+system)"
  echo "SQL script:    wall $(stats "${sw[@]}"), cpu $(stats "${sc[@]}"), $(stat -c %s "$work/own.sql") bytes"
  echo "mariadb-dump:  wall $(stats "${pw[@]}"), cpu $(stats "${pc[@]}"), $(stat -c %s "$work/peer.sql") bytes"
  echo "SQL / peer:    wall $(ratio "$(median "${sw[@]}")" "$(median "${pw[@]}")"), cpu $(ratio "$(median "${sc[@]}")" "$(median "${pc[@]}")") (aim <= 1.2)"
  echo "XML export:    wall $(stats "${xw[@]}"), cpu $(stats "${xc[@]}"), $(stat -c %s "$work/own.xml") bytes"
  echo "mariadb --xml: wall $(stats "${qw[@]}"), cpu $(stats "${qc[@]}"), $(stat -c %s "$work/peer.xml") bytes"
  echo "XML / peer:    wall $(ratio "$(median "${xw[@]}")" "$(median "${qw[@]}")"), cpu $(ratio "$(median "${xc[@]}")" "$(median "${qc[@]}")") (aim <= 1.2)"
  exit 0
fi
elapsed() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN {printf "%.3f", e - s}'; }
if [ "$only" = all ]; then
own=(); peer=(); shown=(); html=(); peerhtml=(); xml=(); peerxml=()
for ((i = 0; i < runs; i++)); do
  peerhtml+=("$(elapsed sh -c "mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot --html -e 'select * from t' bench > $work/peer.htm")")
  html+=("$(elapsed "$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.htm" noform html)")
  peerxml+=("$(elapsed sh -c "mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot --xml -e 'select * from t' bench > $work/peer.xml")")
  xml+=("$(elapsed "$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.xml" noform xml)")
  peer+=("$(elapsed sh -c "mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot -B -e 'select * from t' bench > $work/peer.txt")")
  own+=("$(elapsed "$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.txt" noform)")
  shown+=("$(elapsed "$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.txt" form)")
done
sql -e "create table bench.t65 as select * from bench.t where id <= 65000"
sql -B bench -e "select * from t65" > "$work/t65.tsv"
sqlown=(); sqlpeer=(); xlsown=(); xlspeer=()
for ((i = 0; i < runs; i++)); do
  sqlpeer+=("$(elapsed sh -c "mariadb-dump --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot --no-create-info bench t > $work/peer.sql")")
  sqlown+=("$(elapsed "$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.sql" noform sql)")
  xlspeer+=("$(elapsed ssconvert -I Gnumeric_stf:stf_csvtab -T Gnumeric_Excel:excel_biff8 "$work/t65.tsv" "$work/peer.xls")")
  xlsown+=("$(elapsed "$build/bench_export" 127.0.0.1 "$port" bench t65 "$work/own.xls" noform xls)")
done
mem=$("$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.txt" noform 2>/dev/null)
rtf=$("$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.rtf" noform rtf 2>/dev/null)
sql bench -e "create table tenth as select * from t where id <= $rows / 10"
rtftenth=$("$build/bench_export" 127.0.0.1 "$port" bench tenth "$work/own.rtf" noform rtf 2>/dev/null)

sql -B bench -e "select * from t" > "$work/t.tsv"
xlsxown=(); xlsxpeer=()
for ((i = 0; i < runs; i++)); do
  xlsxpeer+=("$(elapsed ssconvert -I Gnumeric_stf:stf_csvtab -T Gnumeric_Excel:xlsx2 "$work/t.tsv" "$work/peer.xlsx")")
  xlsxown+=("$(elapsed "$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.xlsx" noform xlsx)")
done
xlsxmem=$("$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.xlsx" noform xlsx 2>/dev/null)
xlsxtenth=$("$build/bench_export" 127.0.0.1 "$port" bench tenth "$work/own.xlsx" noform xlsx 2>/dev/null)

fi

stats() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.2f s (min %.2f, max %.2f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "rows: $rows, runs: $runs"
if [ "$only" = all ]; then
echo "text export:        $(stats "${own[@]}")"
echo "with progress form: $(stats "${shown[@]}")"
echo "mariadb -B -e:      $(stats "${peer[@]}")"
echo "export / peer:      $(ratio "$(median "${own[@]}")" "$(median "${peer[@]}")") (aim <= 1.5)"
echo "form / no form:     $(ratio "$(median "${shown[@]}")" "$(median "${own[@]}")") (aim <= 1.1)"
echo "memory:             $mem (aim: peak within 16 MB of the open dataset's)"
echo "html export:        $(stats "${html[@]}")"
echo "mariadb --html:     $(stats "${peerhtml[@]}")"
echo "html / peer:        $(ratio "$(median "${html[@]}")" "$(median "${peerhtml[@]}")") (aim <= 2)"
echo "xml export:         $(stats "${xml[@]}")"
echo "mariadb --xml:      $(stats "${peerxml[@]}")"
echo "xml / peer:         $(ratio "$(median "${xml[@]}")" "$(median "${peerxml[@]}")") (aim <= 1.2)"
echo "rtf memory:         $rows rows: $rtf; $((rows / 10)) rows: $rtftenth (aim: peak above the open dataset's does not grow with the rows)"
echo "SQL script:         $(stats "${sqlown[@]}")"
echo "mariadb-dump:       $(stats "${sqlpeer[@]}")"
echo "SQL / peer:         $(ratio "$(median "${sqlown[@]}")" "$(median "${sqlpeer[@]}")") (aim <= 1.2)"
echo "XLS, 65,000 rows:   $(stats "${xlsown[@]}")"
echo "ssconvert to XLS:   $(stats "${xlspeer[@]}")"
echo "XLS / peer:         $(ratio "$(median "${xlsown[@]}")" "$(median "${xlspeer[@]}")") (aim <= 0.3)"
echo "XLSX:               $(stats "${xlsxown[@]}")"
echo "ssconvert to XLSX:  $(stats "${xlsxpeer[@]}")"
echo "XLSX / peer:        $(ratio "$(median "${xlsxown[@]}")" "$(median "${xlsxpeer[@]}")") (aim <= 0.5)"
echo "xlsx memory:        $rows rows: $xlsxmem; $((rows / 10)) rows: $xlsxtenth (aim: peaks within 32 MB)"
fi

# PDF, dBase and SPSS. ssconvert lays the same rows out as pages of PDF; the dBase and SPSS
# writers are measured against the client writing the rows as text.
sql -e "create table if not exists bench.tenth as select * from bench.t where id <= $rows / 10"
sql -B bench -e "select * from t" > "$work/t.tsv"
pdfown=(); pdfpeer=(); dbfown=(); savown=(); textpeer=()
for ((i = 0; i < runs; i++)); do
  pdfpeer+=("$(elapsed ssconvert -I Gnumeric_stf:stf_csvtab -T Gnumeric_pdf:pdf_assistant "$work/t.tsv" "$work/peer.pdf")")
  pdfown+=("$(elapsed "$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.pdf" noform pdf)")
  textpeer+=("$(elapsed sh -c "mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P$port -uroot -B -e 'select * from t' bench > $work/peer.txt")")
  dbfown+=("$(elapsed "$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.dbf" noform dbf)")
  savown+=("$(elapsed "$build/bench_export" 127.0.0.1 "$port" bench t "$work/own.sav" noform sav)")
done
pdfpages=$(pdfinfo "$work/own.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
peerpages=$(pdfinfo "$work/peer.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
rm -f "$work/peer.pdf" "$work/t.tsv"
own1() { "$build/bench_export" 127.0.0.1 "$port" bench "$1" "$work/own.$2" noform "$2" 2>/dev/null || true; }
pdfmem=$(own1 t pdf); pdftenth=$(own1 tenth pdf)
dbfmem=$(own1 t dbf); dbftenth=$(own1 tenth dbf)
savmem=$(own1 t sav); savtenth=$(own1 tenth sav)
echo "PDF:                $(stats "${pdfown[@]}"), $pdfpages pages"
echo "ssconvert to PDF:   $(stats "${pdfpeer[@]}"), $peerpages pages"
echo "PDF / peer:         $(ratio "$(median "${pdfown[@]}")" "$(median "${pdfpeer[@]}")") (aim <= 0.1)"
echo "mariadb -B -e:      $(stats "${textpeer[@]}")"
echo "dBase:              $(stats "${dbfown[@]}")"
echo "dBase / peer:       $(ratio "$(median "${dbfown[@]}")" "$(median "${textpeer[@]}")") (aim <= 2)"
echo "SPSS:               $(stats "${savown[@]}")"
echo "SPSS / peer:        $(ratio "$(median "${savown[@]}")" "$(median "${textpeer[@]}")") (aim <= 2)"
echo "pdf memory:         $rows rows: $pdfmem; $((rows / 10)) rows: $pdftenth"
echo "dbf memory:         $rows rows: $dbfmem; $((rows / 10)) rows: $dbftenth"
echo "sav memory:         $rows rows: $savmem; $((rows / 10)) rows: $savtenth (aim: peaks above the open dataset's do not grow with the rows)"
