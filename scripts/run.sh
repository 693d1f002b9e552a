#!/usr/bin/env bash
# Sets up, builds the programs (kelvane with its Access reader, kelvane-profile, brenwick;
# not the tests, which scripts/test.sh builds) and starts Kelvane.
#   scripts/run.sh [--demo | --no-demo | --demo-reset] [Kelvane's arguments]
# Arguments other than these go to Kelvane (any argument starts its command-line mode).
#
# Demo server: when no connection is saved and nothing answers on 127.0.0.1:3306, it
# offers to start a throwaway local MariaDB (data in $XDG_STATE_HOME/kelvane-demo, a free
# 127.0.0.1 port, a random root password) with a sample database, saved as the connection
# "Local demo". It stops when Kelvane exits and starts again on the next run, with its
# data. --demo starts it without asking, --no-demo never, --demo-reset removes it and its
# connection. It exists only for trying the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

demo=ask
args=()
for a in "$@"; do
  case "$a" in
    --demo) demo=yes ;;
    --no-demo) demo=no ;;
    --demo-reset) demo=reset ;;
    *) args+=("$a") ;;
  esac
done

echo "run.sh: checking the packages the build needs (scripts/deps.sh) ..."
bash scripts/deps.sh
build=${KELVANE_BUILD_DIR:-$here/build}
jobs=$(nproc 2>/dev/null || echo 2)
echo "run.sh: configuring the build in $build ..."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "run.sh: building kelvane (with its Access reader), kelvane-profile and brenwick with $jobs jobs (the first build takes a while;"
echo "        the tests are built by scripts/test.sh) ..."
cmake --build "$build" -j "$jobs" --target kelvane kelvane-profile brenwick
echo "run.sh: built. Starting Kelvane."

kelvane="$build/app/kelvane/kelvane"
profile="$build/app/kelvane-profile/kelvane-profile"
state="${XDG_STATE_HOME:-$HOME/.local/state}/kelvane-demo"
demo_name="Local demo"

stop_demo() { TEST_SERVER_KEEP_DATA=1 bash scripts/test-server.sh stop "$state" >/dev/null 2>&1 || true; }
remove_demo() {
  bash scripts/test-server.sh stop "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
  "$profile" remove "$demo_name" || true
}

if [ "$demo" = reset ]; then
  remove_demo
  echo "The demo server, its data and the connection \"$demo_name\" are removed."
  exit 0
fi

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

new_demo() {
  echo "Starting a demo server with a sample database ..."
  rm -rf "$state"
  mkdir -p "$(dirname "$state")"
  bash scripts/test-server.sh start "$state" >/dev/null
  local port pw client
  port=$(cat "$state/port")
  client=(mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$port" -uroot)
  "${client[@]}" < scripts/demo-data.sql
  pw=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # Root only from this machine; the password travels on stdin only (printf is a shell
  # builtin), never on a command line.
  "${client[@]}" -N -e "select concat('drop user ', quote(user), '@', quote(host), ';') from mysql.user
      where user = 'root' and host not in ('localhost', '127.0.0.1', '::1')" | "${client[@]}"
  "${client[@]}" -N -e "select concat(quote(user), '@', quote(host)) from mysql.user where user = 'root'" \
    | while read -r account; do printf "alter user %s identified by '%s';\n" "$account" "$pw"; done \
    | "${client[@]}" >/dev/null 2>&1
  printf '%s\n' "$pw" | "$profile" save "$demo_name" 127.0.0.1 "$port" root
  touch "$state/ready"
}

started=0
if [ ${#args[@]} -eq 0 ] && [ "$demo" != no ]; then
  if [ -f "$state/ready" ] && [ -d "$state/data/mysql" ]; then
    # The demo of an earlier run: started again with its data.
    trap stop_demo EXIT
    TEST_SERVER_KEEP_DATA=1 bash scripts/test-server.sh start "$state" >/dev/null
    if "$profile" set-port "$demo_name" "$(cat "$state/port")"; then
      started=1
    else
      # Its connection is gone, and with it the password: start afresh below.
      remove_demo
    fi
  fi
  if [ $started -eq 0 ] && [ "$("$profile" count)" = 0 ] && ! port_open 3306; then
    answer=n
    if [ "$demo" = yes ]; then
      answer=y
    elif [ -t 0 ] && [ -t 1 ]; then
      read -r -p "No saved connection and no server on 127.0.0.1:3306. Start a local demo server to try Kelvane? [Y/n] " answer || answer=n
      answer=${answer:-y}
    fi
    case "$answer" in
      [Yy]*) trap stop_demo EXIT; new_demo; started=1 ;;
    esac
  fi
fi

if [ $started -eq 1 ]; then
  trap stop_demo EXIT
  trap 'exit 130' INT TERM
  "$kelvane"
  exit $?
fi
exec "$kelvane" "${args[@]}"
