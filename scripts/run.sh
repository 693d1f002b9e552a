#!/usr/bin/env bash
# Sets up, builds the programs (kelvane with its Access reader, kelvane-profile, brenwick;
# not the tests, which scripts/test.sh builds) and starts Kelvane.
#   scripts/run.sh [--demo | --no-demo | --demo-reset] [Kelvane's arguments]
# Arguments other than these go to Kelvane (any argument starts its command-line mode).
#
# Demo server: when no connection is saved and nothing answers on 127.0.0.1:3306, it
# offers to start a throwaway local MariaDB (data in $XDG_STATE_HOME/kelvane-demo, a free
# 127.0.0.1 port, a random root password kept there in a file only you can read) with a
# sample database, saved as the connection "Local demo". It stops when the Kelvane of the
# run that started it exits and starts again on the next run, with its data; a run that
# finds it running uses it and leaves it running. When its connection is gone or changed,
# the run saves it again and says so. Only --demo-reset removes its data (and its
# connection). --demo starts it without asking, --no-demo never. It exists only for
# trying the program.
#
# For the script's own tests: KELVANE_RUN_NO_BUILD=1 skips the package check and the build
# (the programs already built in KELVANE_BUILD_DIR are used), KELVANE_RUN_PROGRAM is run in
# place of kelvane.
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

build=${KELVANE_BUILD_DIR:-$here/build}
if [ "${KELVANE_RUN_NO_BUILD:-0}" != 1 ]; then
  echo "run.sh: checking the packages the build needs (scripts/deps.sh) ..."
  bash scripts/deps.sh
  jobs=$(nproc 2>/dev/null || echo 2)
  echo "run.sh: configuring the build in $build ..."
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  echo "run.sh: building kelvane (with its Access reader), kelvane-profile and brenwick with $jobs jobs (the first build takes a while;"
  echo "        the tests are built by scripts/test.sh) ..."
  cmake --build "$build" -j "$jobs" --target kelvane kelvane-profile brenwick
  echo "run.sh: built. Starting Kelvane."
fi

kelvane=${KELVANE_RUN_PROGRAM:-$build/app/kelvane/kelvane}
profile="$build/app/kelvane-profile/kelvane-profile"
state="${XDG_STATE_HOME:-$HOME/.local/state}/kelvane-demo"
pwfile="$state/root-password"  # mode 0600: lets a later run save the connection again
namefile="$state/connection"   # the name the demo's connection is saved under
demo_name=$(cat "$namefile" 2>/dev/null || echo "Local demo")

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The demo server of this state folder is up (perhaps under another run.sh).
demo_running() {
  local pid port
  pid=$(cat "$state/pid" 2>/dev/null) || return 1
  port=$(cat "$state/port" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  case "$(cat "/proc/$pid/comm" 2>/dev/null)" in mariadbd|mysqld) ;; *) return 1 ;; esac
  port_open "$port"
}

stop_demo() { TEST_SERVER_KEEP_DATA=1 bash scripts/test-server.sh stop "$state" >/dev/null 2>&1 || true; }

# What the saved connection $demo_name is: "same" (as the demo needs it), "missing", or
# its "HOST PORT USER password|other-password" when anything differs.
connection_state() {
  printf '%s\n' "$(cat "$pwfile" 2>/dev/null)" | "$profile" check "$demo_name" 127.0.0.1 "$1" root
}

# The connection is the demo's while it names this machine's root on the demo's port.
demos_connection() {  # "HOST PORT USER ..." port...
  local host sport user p
  read -r host sport user _ <<<"$1"
  shift
  [ "$host" = 127.0.0.1 ] && [ "$user" = root ] || return 1
  for p in "$@"; do [ "$sport" = "$p" ] && return 0; done
  return 1
}

save_connection() {
  printf '%s\n' "$(cat "$pwfile")" | "$profile" save "$demo_name" 127.0.0.1 "$1" root
  printf '%s\n' "$demo_name" >"$namefile"
}

remove_demo() {
  local port known=1 verdict
  port=$(cat "$state/port" 2>/dev/null) || { port=1; known=0; }
  verdict=$(connection_state "$port" 2>/dev/null || echo missing)
  bash scripts/test-server.sh stop "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
  # Without its port file any connection to this machine's root under the demo's name is its.
  [ $known = 1 ] || port=$(read -r _ p _ <<<"$verdict"; echo "${p:-0}")
  if [ "$verdict" = same ] || demos_connection "$verdict" "$port"; then
    "$profile" remove "$demo_name" || true
    echo "The demo server, its data and its connection \"$demo_name\" are removed."
  elif [ "$verdict" = missing ]; then
    echo "The demo server and its data are removed."
  else
    echo "The demo server and its data are removed; the connection \"$demo_name\" names another server and is kept."
  fi
}

if [ "$demo" = reset ]; then
  remove_demo
  exit 0
fi

# A new random root password for every root account of the running demo, kept in $pwfile.
set_demo_password() {
  local pw client
  client=(mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$(cat "$state/port")" -uroot)
  pw=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # Root only from this machine; the password travels on stdin only (printf is a shell
  # builtin), never on a command line.
  "${client[@]}" -N -e "select concat('drop user ', quote(user), '@', quote(host), ';') from mysql.user
      where user = 'root' and host not in ('localhost', '127.0.0.1', '::1')" | "${client[@]}"
  "${client[@]}" -N -e "select concat(quote(user), '@', quote(host)) from mysql.user where user = 'root'" \
    | while read -r account; do printf "alter user %s identified by '%s';\n" "$account" "$pw"; done \
    | "${client[@]}" >/dev/null 2>&1
  (umask 077; printf '%s\n' "$pw" >"$pwfile")
}

new_demo() {
  echo "Starting a demo server with a sample database ..."
  rm -rf "$state"
  mkdir -p "$(dirname "$state")"
  bash scripts/test-server.sh start "$state" 9>&- >/dev/null
  mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$(cat "$state/port")" -uroot < scripts/demo-data.sql
  set_demo_password
  demo_name="Local demo"
  save_connection "$(cat "$state/port")"
  touch "$state/ready"
}

# The demo of an earlier run, started again with its data. A demo made before its password
# was kept gets a new one: the server reads it from a file at start-up (no moment without
# a password).
restart_demo() {
  local extra=()
  if [ ! -s "$pwfile" ]; then
    local pw
    pw=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    (umask 077; printf '%s\n' "$pw" >"$pwfile"
     printf "alter user if exists 'root'@'localhost' identified by '%s', 'root'@'127.0.0.1' identified by '%s', 'root'@'::1' identified by '%s';\n" \
       "$pw" "$pw" "$pw" >"$state/set-password.sql")
    extra=(-- --init-file="$state/set-password.sql")
  fi
  TEST_SERVER_KEEP_DATA=1 bash scripts/test-server.sh start "$state" "${extra[@]}" 9>&- >/dev/null
  rm -f "$state/set-password.sql"
}

# Saves the demo's connection again when it is gone or changed; a connection of the user's
# own that took its name is kept, and the demo's is saved under a free name.
check_connection() {
  local port=$1 oldport=$2 verdict n taken
  verdict=$(connection_state "$port")
  case "$verdict" in
    same) return 0 ;;
    missing)
      save_connection "$port"
      echo "run.sh: the connection \"$demo_name\" was gone; saved it again for the demo (its data is kept)."
      return 0 ;;
  esac
  if demos_connection "$verdict" "$port" "$oldport"; then
    save_connection "$port"
    # The port alone moves when the old one was taken: nothing the user changed.
    [ "$verdict" = "127.0.0.1 $oldport root password" ] ||
      echo "run.sh: the connection \"$demo_name\" had changed; saved it again for the demo (its data is kept)."
    return 0
  fi
  taken=$demo_name
  n=2
  while :; do
    demo_name="Local demo ($n)"
    [ "$(connection_state "$port")" = missing ] && break
    n=$((n + 1))
  done
  save_connection "$port"
  echo "run.sh: \"$taken\" now names a connection of your own (kept); the demo (its data kept) is saved as \"$demo_name\"."
}

started=0
owner=0
if [ ${#args[@]} -eq 0 ] && [ "$demo" != no ]; then
  if [ -f "$state/ready" ] && [ -d "$state/data/mysql" ]; then
    # One run at a time decides whether to start the server.
    exec 9>"$state/.lock"
    flock 9
    oldport=$(cat "$state/port" 2>/dev/null || echo 0)
    if demo_running; then
      echo "run.sh: the demo server already runs (another run.sh started it); using it, and leaving it running."
    else
      trap stop_demo EXIT
      owner=1
      restart_demo
    fi
    if [ -s "$pwfile" ]; then
      check_connection "$(cat "$state/port")" "$oldport"
    else
      echo "run.sh: the demo's password is not known while another run uses the demo; its connection is left as it is."
    fi
    flock -u 9
    exec 9>&-
    started=1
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
      [Yy]*) trap stop_demo EXIT; owner=1; new_demo; started=1 ;;
    esac
  fi
fi

if [ $started -eq 1 ] && [ $owner -eq 1 ]; then
  trap stop_demo EXIT
  trap 'exit 130' INT TERM
  "$kelvane"
  exit $?
fi
if [ $started -eq 1 ]; then exec "$kelvane"; fi
exec "$kelvane" "${args[@]}"
