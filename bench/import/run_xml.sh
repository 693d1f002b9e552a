#!/bin/sh
# The XML reader on one record of 12,500, 25,000 and 50,000 distinct elements: the
# document read and every element looked up by name; then on one blob of 1.5, 3 and 6 MB
# in Base64 as the export writes it (read and decoded: the time grows with the size, not
# its square). hyperfine, RUNS runs each.
#   bench/import/run_xml.sh [RUNS]
# BENCH_XML_BIN takes a program already built (another tree's, for a before/after).
set -eu
runs=${1:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD:-$root/build-bench-import}
if [ -z "${BENCH_XML_BIN:-}" ]; then
  cmake -S "$root/bench/import" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target bench_xml >/dev/null
fi
bin=${BENCH_XML_BIN:-$build/bench_xml}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 12500 25000 50000; do
  "$bin" make "$n" "$work/e$n.xml"
done
for n in 1500000 3000000 6000000; do
  "$bin" blob "$n" "$work/b$n.xml"
done
hyperfine --runs "$runs" --export-json "$work/times.json" \
  "$bin read $work/e12500.xml" "$bin read $work/e25000.xml" "$bin read $work/e50000.xml" \
  "$bin read $work/b1500000.xml" "$bin read $work/b3000000.xml" "$bin read $work/b6000000.xml"
python3 - "$work/times.json" <<'PY'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))['results']:
    t = r['times']
    print('%-40s median %.3f s (%.3f-%.3f)' % (r['command'].split('/')[-1], statistics.median(t), min(t), max(t)))
PY
