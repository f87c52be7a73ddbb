#!/usr/bin/env bash
# Real IPP servers as test peers, on 127.0.0.1 and free ports, shared by the
# tests of one build tree:
#   test-peers.sh start <dir> [ippeve] [cupsd]   start them (default both)
#   test-peers.sh stop <dir>                     stop what <dir> started
#   test-peers.sh cups <dir> <command> [args]    a CUPS client command against
#                                                the private scheduler
# <dir> receives ippeve.port, ippeve.uri, cupsd.port, cupsd.uri (the queue's
# URI), the servers' logs and spool folders. Starting twice is harmless.
#
# ippeveprinter will not start without a DNS-SD daemon: when no system D-Bus
# and no avahi-daemon run, they are started here and stopped again by the
# last user's stop (users are counted in /tmp/zirovu-dnssd under a lock), so
# that the tests of several build trees can share them. What was running
# before is never stopped.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { sed -n '2,12p' "$0"; exit 2; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

dnssd=/tmp/zirovu-dnssd
queue=zirovu

say() { printf 'test-peers: %s\n' "$*" >&2; }

alive() {  # pid: running and not a zombie
  local st
  st=$(ps -o stat= -p "$1" 2>/dev/null || true)
  [ -n "$st" ] && [ "${st:0:1}" != Z ]
}

listening() { ss -ltnH "sport = :$1" 2>/dev/null | grep -q .; }

free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 40000))
    listening "$p" || { echo "$p"; return 0; }
  done
  return 1
}

wait_port() {  # port seconds
  local end=$((SECONDS + $2))
  while [ $SECONDS -lt $end ]; do listening "$1" && return 0; sleep 0.1; done
  return 1
}

dnssd_up() {
  mkdir -p "$dnssd/users"
  (
    flock 9
    touch "$dnssd/users/$(echo "$dir" | md5sum | cut -c1-16)"
    if [ -f /run/dbus/pid ] && alive "$(cat /run/dbus/pid)"; then :; else
      rm -f /run/dbus/pid /run/dbus/system_bus_socket
      mkdir -p /run/dbus
      dbus-daemon --system --fork --print-pid >"$dnssd/dbus.pid" 9>&-
      say "started the system D-Bus ($(cat "$dnssd/dbus.pid"))"
    fi
    if ! avahi-daemon --check 2>/dev/null; then
      rm -f /run/avahi-daemon/pid
      avahi-daemon -D --no-drop-root >/dev/null 2>&1 9>&-
      for _ in $(seq 1 50); do [ -s /run/avahi-daemon/pid ] && break; sleep 0.1; done
      cp /run/avahi-daemon/pid "$dnssd/avahi.pid"
      say "started avahi-daemon ($(cat "$dnssd/avahi.pid"))"
    fi
  ) 9>"$dnssd/lock"
}

dnssd_down() {
  [ -d "$dnssd/users" ] || return 0
  (
    flock 9
    rm -f "$dnssd/users/$(echo "$dir" | md5sum | cut -c1-16)"
    if [ -z "$(ls -A "$dnssd/users")" ]; then
      for f in avahi dbus; do
        if [ -f "$dnssd/$f.pid" ]; then
          pid=$(cat "$dnssd/$f.pid")
          alive "$pid" && kill "$pid" && say "stopped $f ($pid)"
          rm -f "$dnssd/$f.pid"
        fi
      done
    fi
  ) 9>"$dnssd/lock"
}

start_ippeve() {
  if [ -f "$dir/ippeve.pid" ] && alive "$(cat "$dir/ippeve.pid")"; then return 0; fi
  dnssd_up
  mkdir -p "$dir/ippeve-spool"
  local port
  for _ in 1 2 3; do
    port=$(free_port)
    # Device ID and make and model that the tests compare with ipptool.
    # Plain files are accepted, so that a test can make it print (it stays
    # "processing" for some seconds).
    setsid ippeveprinter -n localhost -p "$port" -M Acme -m "Laser 9" \
      -f application/octet-stream,text/plain \
      -d "$dir/ippeve-spool" "zIROVU Test" </dev/null >"$dir/ippeve.log" 2>&1 &
    echo $! >"$dir/ippeve.pid"
    if wait_port "$port" 10; then
      echo "$port" >"$dir/ippeve.port"
      echo "ipp://127.0.0.1:$port/ipp/print" >"$dir/ippeve.uri"
      say "ippeveprinter on 127.0.0.1:$port"
      return 0
    fi
    kill "$(cat "$dir/ippeve.pid")" 2>/dev/null || true
  done
  say "ippeveprinter did not start:"; tail -5 "$dir/ippeve.log" >&2; return 1
}

start_cupsd() {
  if [ -f "$dir/cupsd.pid" ] && alive "$(cat "$dir/cupsd.pid")"; then return 0; fi
  local c="$dir/cups" port
  rm -rf "$c"
  mkdir -p "$c"/{etc,state,cache,spool,log,run}
  chmod 755 "$c" "$c"/*
  port=$(free_port)
  cat >"$c/etc/cupsd.conf" <<CONF
Listen 127.0.0.1:$port
ServerName 127.0.0.1
LogLevel warn
Browsing Off
DefaultAuthType None
WebInterface No
<Location />
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Location /admin>
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  cat >"$c/etc/cups-files.conf" <<CONF
ServerRoot $c/etc
StateDir $c/state
CacheDir $c/cache
RequestRoot $c/spool
TempDir $c/spool
ServerBin /usr/lib/cups
DataDir /usr/share/cups
Printcap $c/run/printcap
FileDevice Yes
User lp
Group lp
SystemGroup root
ErrorLog $c/log/error_log
AccessLog $c/log/access_log
PageLog $c/log/page_log
CONF
  setsid cupsd -f -c "$c/etc/cupsd.conf" -s "$c/etc/cups-files.conf" </dev/null \
    >"$c/log/stdout" 2>&1 &
  echo $! >"$dir/cupsd.pid"
  if ! wait_port "$port" 10; then
    say "cupsd did not start:"; tail -5 "$c/log/stdout" "$c/log/error_log" >&2 2>/dev/null; return 1
  fi
  echo "$port" >"$dir/cupsd.port"
  # A raw queue that throws its jobs away: jobs complete at once.
  CUPS_SERVER=127.0.0.1:$port lpadmin -p "$queue" -E -v file:///dev/null 2>/dev/null
  CUPS_SERVER=127.0.0.1:$port cupsenable "$queue"
  CUPS_SERVER=127.0.0.1:$port cupsaccept "$queue"
  echo "ipp://127.0.0.1:$port/printers/$queue" >"$dir/cupsd.uri"
  echo "$queue" >"$dir/cupsd.queue"
  say "cupsd on 127.0.0.1:$port, queue $queue"
}

stop_pidfile() {
  local f="$1" pid
  [ -f "$f" ] || return 0
  pid=$(cat "$f")
  if alive "$pid"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do alive "$pid" || break; sleep 0.1; done
    alive "$pid" && kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$f"
}

case "$cmd" in
  start)
    shift 2
    what=("$@"); [ ${#what[@]} -gt 0 ] || what=(ippeve cupsd)
    for w in "${what[@]}"; do
      case "$w" in
        ippeve) start_ippeve ;;
        cupsd) start_cupsd ;;
        *) say "unknown peer $w"; exit 2 ;;
      esac
    done
    ;;
  stop)
    had_ippeve=0; [ -f "$dir/ippeve.pid" ] && had_ippeve=1
    stop_pidfile "$dir/ippeve.pid"
    stop_pidfile "$dir/cupsd.pid"
    rm -f "$dir"/*.port "$dir"/*.uri
    [ $had_ippeve -eq 1 ] && dnssd_down
    true
    ;;
  cups)
    shift 2
    CUPS_SERVER=127.0.0.1:$(cat "$dir/cupsd.port") exec "$@"
    ;;
  *) sed -n '2,12p' "$0"; exit 2 ;;
esac
