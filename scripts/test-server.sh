#!/usr/bin/env bash
# Throwaway MariaDB servers for tests.
#   test-server.sh start DIR [-- extra mariadbd options]
#   test-server.sh stop DIR
# start: a fresh data folder in DIR, a free 127.0.0.1 port, its own socket and pid
# file; writes DIR/port, DIR/socket, DIR/pid and DIR/env (shell assignments). DIR is made
# 0700 (it holds the socket); other files in it are left alone. The root account has an
# empty password unless an --init-file in the options sets one. stop: ends that server by
# its own pid.
# With TEST_SERVER_KEEP_DATA=1, start reuses a data folder DIR already holds (and the
# port it had, when still free) and stop keeps it.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [-- mariadbd options]" >&2; exit 2; }
shift 2
[ "${1:-}" = "--" ] && shift
extra=("$@")

find_bin() {
  for n in "$@"; do
    for d in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
      [ -x "$d/$n" ] && { echo "$d/$n"; return 0; }
    done
  done
  return 1
}

stop_server() {
  local pidfile="$dir/pid"
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile" 2>/dev/null || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

case "$cmd" in
  stop)
    stop_server
    [ "${TEST_SERVER_KEEP_DATA:-0}" = 1 ] || rm -rf "$dir/data" "$dir/tmp"
    exit 0
    ;;
  start) ;;
  *) echo "unknown command: $cmd" >&2; exit 2 ;;
esac

mariadbd=$(find_bin mariadbd mysqld) || { echo "test-server: no mariadbd found (run scripts/deps.sh)" >&2; exit 1; }
installdb=$(find_bin mariadb-install-db mysql_install_db) || { echo "test-server: no mariadb-install-db found" >&2; exit 1; }
admin=$(find_bin mariadb-admin mysqladmin) || { echo "test-server: no mariadb-admin found" >&2; exit 1; }
client=$(find_bin mariadb mysql) || { echo "test-server: no mariadb client found" >&2; exit 1; }

# A server left over from an earlier run in the same folder is ended first.
stop_server
keep=0
if [ "${TEST_SERVER_KEEP_DATA:-0}" = 1 ] && [ -d "$dir/data/mysql" ]; then keep=1; fi
oldport=""
if [ $keep -eq 1 ]; then
  oldport=$(cat "$dir/port" 2>/dev/null || true)
else
  rm -rf "$dir/data" "$dir/tmp" "$dir/port" "$dir/socket" "$dir/env" "$dir/mysqld.sock" "$dir/install.log"
fi
mkdir -p "$(dirname "$dir")"
[ -d "$dir" ] || mkdir -m 700 "$dir"
mkdir -p "$dir/data" "$dir/tmp"
dir=$(cd "$dir" && pwd)

userarg=()
if [ "$(id -u)" -eq 0 ]; then userarg=(--user=root); fi

[ $keep -eq 1 ] || "$installdb" --no-defaults --datadir="$dir/data" --auth-root-authentication-method=normal \
  --skip-test-db --tmpdir="$dir/tmp" "${userarg[@]}" >"$dir/install.log" 2>&1 || {
  echo "test-server: mariadb-install-db failed:" >&2; cat "$dir/install.log" >&2; exit 1; }

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

started=0
for attempt in $(seq 1 20); do
  port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
  if [ "$attempt" -eq 1 ] && [ -n "$oldport" ]; then port=$oldport; fi
  port_free "$port" || continue
  sock="$dir/mysqld.sock"
  rm -f "$dir/pid" "$dir/error.log"
  setsid "$mariadbd" --no-defaults --datadir="$dir/data" --port="$port" --bind-address=127.0.0.1 \
    --socket="$sock" --pid-file="$dir/pid" --log-error="$dir/error.log" --tmpdir="$dir/tmp" \
    --skip-name-resolve --innodb-buffer-pool-size=64M --innodb-log-file-size=16M \
    --max-allowed-packet=64M --local-infile=1 "${userarg[@]}" "${extra[@]}" \
    >/dev/null 2>&1 &
  spid=$!
  for _ in $(seq 1 600); do
    if ! kill -0 "$spid" 2>/dev/null; then break; fi
    if "$admin" --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot ping >/dev/null 2>&1; then
      started=1; break
    fi
    sleep 0.1
  done
  if [ $started -eq 1 ]; then break; fi
  kill -KILL "$spid" 2>/dev/null || true
  # A port taken between the probe and the bind is retried; anything else is fatal.
  if ! grep -q "Address already in use\|Can't start server: Bind" "$dir/error.log" 2>/dev/null; then
    echo "test-server: mariadbd did not start:" >&2; cat "$dir/error.log" >&2 2>/dev/null; exit 1
  fi
done
[ $started -eq 1 ] || { echo "test-server: no free port found" >&2; exit 1; }

echo "$spid" > "$dir/pid"
echo "$port" > "$dir/port"
echo "$sock" > "$dir/socket"
cat > "$dir/env" <<ENV
KELVANE_TEST_HOST=127.0.0.1
KELVANE_TEST_PORT=$port
KELVANE_TEST_USER=root
KELVANE_TEST_PASSWORD=
KELVANE_TEST_SOCKET=$sock
ENV
if [ $keep -eq 1 ]; then
  echo "test-server: MariaDB on 127.0.0.1:$port (pid $spid, $dir, data kept)"
else
  echo "test-server: MariaDB $("$client" --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot -N -e 'select version()' 2>/dev/null) on 127.0.0.1:$port (pid $spid, $dir)"
fi
