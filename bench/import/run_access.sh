#!/bin/bash
# Reads every record of an Access table of ROWS records (Id, Label, Amount, Note memo)
# through Kelvane's reader program as the importer does (bench_access: the child's
# messages decoded, each value touched), beside Debian's mdb-export writing the same table
# as CSV to /dev/null (the peer: libmdb alone in one process; aim <= 2.0x). Runs
# alternate; each figure is the median of RUNS runs with the spread (min-max). The peak
# memory of bench_access for ROWS and for a tenth of them shows what grows with the table.
#   bench/import/run_access.sh [ROWS] [RUNS]
# BENCH_ACCESS_BIN: a bench_access already built, with kelvane-access-reader beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-500000}
runs=${2:-5}
build="$root/build-bench-import"
work=$(mktemp -d /tmp/kelvane-bench-access.XXXXXX)
trap 'rm -rf "$work"' EXIT

bin=${BENCH_ACCESS_BIN:-$build/app/kelvane/bench_access}
if [ -z "${BENCH_ACCESS_BIN:-}" ]; then
  cmake -S "$root/bench/import" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target bench_access >/dev/null
fi

python3 "$root/bench/import/make_access.py" "$work/big.mdb" "$rows"
python3 "$root/bench/import/make_access.py" "$work/small.mdb" $((rows / 10))
echo "file: $(stat -c %s "$work/big.mdb") bytes, $rows records"

ours=() peer=()
for ((i = 0; i < runs; i++)); do
  t0=$(date +%s.%N)
  "$bin" "$work/big.mdb" Big >/dev/null
  t1=$(date +%s.%N)
  mdb-export "$work/big.mdb" Big >/dev/null
  t2=$(date +%s.%N)
  ours+=("$(echo "$t1 - $t0" | bc)")
  peer+=("$(echo "$t2 - $t1" | bc)")
done
stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%.2f s (%.2f-%.2f)", a[int((NR+1)/2)], a[1], a[NR]}'; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "read through the reader program: $(stats "${ours[@]}")"
echo "mdb-export:                      $(stats "${peer[@]}")"
echo "ratio: $(echo "scale=2; $(median "${ours[@]}") / $(median "${peer[@]}")" | bc)"
big=$("$bin" "$work/big.mdb" Big | sed 's/.*peak_kb //')
small=$("$bin" "$work/small.mdb" Big | sed 's/.*peak_kb //')
echo "peak memory of bench_access: $big KB for $rows records, $small KB for $((rows / 10))"
