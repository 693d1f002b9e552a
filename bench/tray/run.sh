#!/bin/bash
# Brenwick with automatic restart on and the default 10-second status check, offscreen,
# against a private mariadbd: the time from `kill -9` of the server it started to
# `mariadb-admin ping` answering again, beside a plain start (Start to ping answering).
# Alternated, medians of RUNS with the spread. Wall time: other work on the machine
# shows in both columns alike.
#   bench/tray/run.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-5}
build="$root/build-bench-tray"
d=$(mktemp -d /tmp/brenwick-bench.XXXXXX)
trap 'if [ -f "$d/data/server.pid" ]; then kill -9 "$(cat "$d/data/server.pid")" 2>/dev/null || true; fi; rm -rf "$d"' EXIT

find_bin() {
  for n in "$@"; do
    for f in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
      [ -x "$f/$n" ] && { echo "$f/$n"; return 0; }
    done
  done
  return 1
}
server=$(find_bin mariadbd)
admin=$(find_bin mariadb-admin mysqladmin)
install=$(find_bin mariadb-install-db mysql_install_db)

cmake -S "$root/bench/tray" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_restart -- -l 12 >/dev/null

user=(); [ "$(id -u)" = 0 ] && user=(--user=root)
mkdir -p "$d/data" "$d/tmp"
"$install" --no-defaults --auth-root-authentication-method=normal --skip-test-db --tmpdir="$d/tmp" \
  "${user[@]}" --datadir="$d/data" >"$d/install.log" 2>&1 || { cat "$d/install.log"; exit 1; }
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$d/my.cnf" <<CNF
[mysqld]
datadir=$d/data
port=$port
bind-address=127.0.0.1
socket=$d/mysqld.sock
pid-file=server.pid
log-error=$d/error.log
tmpdir=$d/tmp
skip-name-resolve
innodb-buffer-pool-size=16M
$([ "$(id -u)" = 0 ] && echo user=root)
CNF

export QT_QPA_PLATFORM=offscreen XDG_STATE_HOME="$d/state" KELVANE_REGISTRY_DIR="$d/registry"
echo "== $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg): the machine may be shared; wall times"
"$build/bench_restart" "$(dirname "$server")" "$d/my.cnf" "$admin" "$port" "$runs"
