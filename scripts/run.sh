#!/usr/bin/env bash
# Sets up, builds the programs (kelvane with its Access reader, kelvane-profile, brenwick;
# not the tests, which scripts/test.sh builds) and starts Kelvane.
#   scripts/run.sh [--demo | --no-demo | --demo-reset [--yes]] [Kelvane's arguments]
# Arguments other than these go to Kelvane (any argument starts its command-line mode).
# KELVANE_JOBS sets how many build jobs run at once (every core by default).
#
# Demo server: when no connection is saved and nothing answers on 127.0.0.1:3306, it
# offers to start a throwaway local MariaDB (data in $XDG_STATE_HOME/kelvane-demo, a 0700
# folder; a free 127.0.0.1 port; a random root password, set before the server takes its
# first connection and kept there in a file only you can read) with a sample database,
# saved as the connection "Local demo" (or "Local demo (2)" when that name is taken).
# --demo starts it without asking, whatever is saved; --no-demo never. Every run.sh that
# uses it counts as a user of it; the last one to exit stops it, and the next run starts it
# again with its data. When its connection is gone or changed, the run saves it again and
# says so. Only --demo-reset removes its data (and its connection), after asking on a
# terminal; without one, only with --yes.
#
# For the script's own tests: KELVANE_RUN_NO_BUILD=1 skips the package check and the build
# (the programs already built in KELVANE_BUILD_DIR are used), KELVANE_RUN_PROGRAM is run in
# place of kelvane.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

demo=ask
yes=0
args=()
for a in "$@"; do
  case "$a" in
    --demo) demo=yes ;;
    --no-demo) demo=no ;;
    --demo-reset) demo=reset ;;
    *) args+=("$a") ;;
  esac
  # --yes is run.sh's beside --demo-reset (which passes nothing on); otherwise Kelvane's.
  [ "$a" != --yes ] || yes=1
done

build=${KELVANE_BUILD_DIR:-$here/build}
kelvane=${KELVANE_RUN_PROGRAM:-$build/app/kelvane/kelvane}
profile="$build/app/kelvane-profile/kelvane-profile"
state="${XDG_STATE_HOME:-$HOME/.local/state}/kelvane-demo"
lockfile="$state.lock"         # beside the folder: it outlives a reset that removes the folder
pwfile="$state/root-password"  # mode 0600: lets a later run save the connection again
namefile="$state/connection"   # the name the demo's connection is saved under
usersfile="$state/users"       # "pid start-time" of every run.sh using the demo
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

# One run at a time looks at, starts, joins, leaves or removes the demo.
lock_demo() {
  mkdir -p "$(dirname "$state")"
  exec 9>>"$lockfile"
  flock -n 9 || { echo "run.sh: waiting for another run.sh to finish with the demo server ..."; flock 9; }
}
unlock_demo() { flock -u 9; exec 9>&-; }

# A process's start time, so that a pid used again by another process is not taken for it.
started_at() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
me="$$ $(started_at $$)"

# The runs in the users file that still run (under the lock).
live_users() {
  local pid start
  [ -f "$usersfile" ] || return 0
  while read -r pid start; do
    [ -n "$pid" ] && [ "$(started_at "$pid")" = "$start" ] && echo "$pid $start"
  done <"$usersfile"
  return 0
}
set_users() { printf '%s' "$1" >"$usersfile.new" && mv "$usersfile.new" "$usersfile"; }

# This run uses the demo (under the lock): it is stopped on exit only by the last user.
join_demo() {
  local others
  others=$(live_users)
  set_users "${others:+$others$'\n'}$me"$'\n'
  trap leave_demo EXIT
}
leave_demo() {
  local others
  lock_demo
  if [ -d "$state" ]; then
    others=$(live_users | grep -vxF "$me" || true)
    set_users "${others:+$others$'\n'}"
    [ -n "$others" ] || stop_demo
  fi
  unlock_demo
}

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

# A free name for the demo's connection: "Local demo", else "Local demo (2)", (3), ...
free_demo_name() {  # port
  local n=2
  demo_name="Local demo"
  while [ "$(connection_state "$1")" != missing ]; do
    demo_name="Local demo ($n)"
    n=$((n + 1))
  done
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

# --demo-reset: asks on a terminal (default No); without one it removes only with --yes.
# It needs no build: kelvane-profile, when built, only finds and removes the connection.
reset_demo() {
  if [ ! -e "$state" ]; then
    echo "run.sh: there is no demo server to remove ($state does not exist)."
    return 0
  fi
  [ -x "$profile" ] || profile=false
  local what="the demo server's data (the folder $state) and its saved connection \"$demo_name\" (when it still names the demo)"
  if [ $yes = 0 ]; then
    if [ -t 0 ] && [ -t 1 ]; then
      local answer
      read -r -p "Remove $what? [y/N] " answer || answer=n
      case "$answer" in
        [Yy]*) ;;
        *) echo "run.sh: nothing removed."; return 0 ;;
      esac
    else
      echo "run.sh: --demo-reset would remove $what; with no terminal to ask on, it removes them only with --yes. Nothing removed." >&2
      return 1
    fi
  fi
  lock_demo
  if [ -n "$(live_users)" ]; then
    unlock_demo
    echo "run.sh: another run.sh still uses the demo server; close its Kelvane, then reset. Nothing removed." >&2
    return 1
  fi
  remove_demo
  [ "$profile" != false ] || echo "run.sh: kelvane-profile is not built, so no saved connection was looked at or removed."
  unlock_demo
}

if [ "$demo" = reset ]; then
  reset_demo
  exit $?
fi

if [ "${KELVANE_RUN_NO_BUILD:-0}" != 1 ]; then
  echo "run.sh: checking the packages the build needs (scripts/deps.sh) ..."
  bash scripts/deps.sh
  jobs=${KELVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}
  echo "run.sh: configuring the build in $build ..."
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  echo "run.sh: building kelvane (with its Access reader), kelvane-profile and brenwick with $jobs jobs (the first build takes a while;"
  echo "        the tests are built by scripts/test.sh) ..."
  cmake --build "$build" -j "$jobs" --target kelvane kelvane-profile brenwick
  echo "run.sh: built. Starting Kelvane."
fi

# A server start-up file that gives every local root account the password of $pwfile and
# drops any other root account, run before the server takes its first connection: no
# moment with a root login without a password.
password_start_file() {
  local pw
  pw=$(cat "$pwfile")
  (umask 077; printf "%s\n%s\n%s\n" \
    "delete from mysql.global_priv where user = 'root' and host not in ('localhost', '127.0.0.1', '::1');" \
    "flush privileges;" \
    "alter user if exists 'root'@'localhost' identified by '$pw', 'root'@'127.0.0.1' identified by '$pw', 'root'@'::1' identified by '$pw';" \
    >"$state/set-password.sql")
}

new_password() { (umask 077; od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$pwfile"; echo >>"$pwfile"); }

new_demo() {
  echo "Starting a demo server with a sample database ..."
  # What a run cut short while making the demo left behind.
  if demo_running; then stop_demo; fi
  rm -rf "$state"
  mkdir -m 700 "$state"
  new_password
  password_start_file
  bash scripts/test-server.sh start "$state" -- --init-file="$state/set-password.sql" 9>&- >/dev/null
  rm -f "$state/set-password.sql"
  # The password travels in the environment of the client alone, never on a command line.
  MYSQL_PWD=$(cat "$pwfile") mariadb --no-defaults --protocol=tcp -h127.0.0.1 -P"$(cat "$state/port")" -uroot \
    < scripts/demo-data.sql
  free_demo_name "$(cat "$state/port")"
  save_connection "$(cat "$state/port")"
  [ "$demo_name" = "Local demo" ] ||
    echo "run.sh: \"Local demo\" names a connection of your own (kept); the demo is saved as \"$demo_name\"."
  touch "$state/ready"
}

# The demo of an earlier run, started again with its data. A demo made before its password
# was kept gets a new one, set at start-up.
restart_demo() {
  local extra=()
  if [ ! -s "$pwfile" ]; then
    new_password
    password_start_file
    extra=(-- --init-file="$state/set-password.sql")
  fi
  TEST_SERVER_KEEP_DATA=1 bash scripts/test-server.sh start "$state" "${extra[@]}" 9>&- >/dev/null
  rm -f "$state/set-password.sql"
}

# Saves the demo's connection again when it is gone or changed; a connection of the user's
# own that took its name is kept, and the demo's is saved under a free name.
check_connection() {
  local port=$1 oldport=$2 verdict taken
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
  free_demo_name "$port"
  save_connection "$port"
  echo "run.sh: \"$taken\" now names a connection of your own (kept); the demo (its data kept) is saved as \"$demo_name\"."
}

started=0
if [ "$demo" = yes ] && [ ${#args[@]} -ne 0 ]; then
  echo "run.sh: --demo starts no demo server when arguments go to Kelvane's command-line mode; run it without them."
elif [ ${#args[@]} -eq 0 ] && [ "$demo" != no ]; then
  lock_demo
  [ ! -d "$state" ] || chmod 700 "$state"  # a demo made before the folder was kept private
  if [ -f "$state/ready" ] && [ -d "$state/data/mysql" ]; then
    oldport=$(cat "$state/port" 2>/dev/null || echo 0)
    if demo_running; then
      echo "run.sh: the demo server already runs (another run.sh started it); using it, and leaving it running."
    else
      restart_demo
    fi
    join_demo
    if [ -s "$pwfile" ]; then
      check_connection "$(cat "$state/port")" "$oldport"
    else
      echo "run.sh: the demo's password is not known while another run uses the demo; its connection is left as it is."
    fi
    started=1
  else
    answer=n
    if [ "$demo" = yes ]; then
      answer=y
    elif [ "$("$profile" count)" = 0 ] && ! port_open 3306 && [ -t 0 ] && [ -t 1 ]; then
      read -r -p "No saved connection and no server on 127.0.0.1:3306. Start a local demo server to try Kelvane? [Y/n] " answer || answer=n
      answer=${answer:-y}
    fi
    case "$answer" in
      [Yy]*)
        set +e
        (set -e; new_demo)
        rc=$?
        set -e
        if [ $rc -ne 0 ]; then
          stop_demo
          unlock_demo
          echo "run.sh: the demo server could not be made (the lines above say why); its folder $state is left to look at, and --demo tries again." >&2
          exit 1
        fi
        demo_name=$(cat "$namefile")
        join_demo
        started=1 ;;
    esac
  fi
  unlock_demo
fi

if [ $started -eq 1 ]; then
  trap 'exit 130' INT TERM
  "$kelvane"
  exit $?
fi
exec "$kelvane" "${args[@]}"
