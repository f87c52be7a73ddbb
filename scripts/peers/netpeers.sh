#!/usr/bin/env bash
# Test peers for the network backends, all on 127.0.0.1 and free ports:
#   snmpd (net-snmp) with Printer-MIB and Host-Resources values set by
#   `override` lines; a UDP fault proxy in front of it (silent, slow,
#   malformed); a runner that starts snmptrap/snmpinform/snmpget for a
#   Windows test; a TCP peer that plays a PJL printer.
#
#   netpeers.sh start DIR   starts them; DIR/ports says where they listen
#   netpeers.sh stop DIR    stops what DIR's pid files name
#
# Used as the CTest fixture of the backend tests (setup and cleanup) and by
# hand. Exits non-zero when a peer does not come up within 10 s.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:?start|stop}
dir=${2:?directory}

free_port() {  # $1 = udp|tcp
  python3 -c 'import socket,sys
t = socket.SOCK_DGRAM if sys.argv[1] == "udp" else socket.SOCK_STREAM
s = socket.socket(socket.AF_INET, t); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' "$1"
}

alive() {  # running and not a zombie waiting for its parent to reap it
  local stat
  stat=$(ps -o stat= -p "$1" 2>/dev/null || true)
  [ -n "$stat" ] && [ "${stat:0:1}" != Z ]
}

stop_all() {
  local pids=() pid pidfile
  for pidfile in "$dir"/*.pid; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile" 2>/dev/null || true)
    rm -f "$pidfile"
    [ -n "$pid" ] && alive "$pid" && { kill "$pid" 2>/dev/null || true; pids+=("$pid"); }
  done
  for _ in $(seq 1 50); do
    local left=0
    for pid in "${pids[@]}"; do alive "$pid" && left=1; done
    [ "$left" = 0 ] && return 0
    sleep 0.1
  done
  for pid in "${pids[@]}"; do alive "$pid" && kill -9 "$pid" 2>/dev/null; done
  return 0
}

wait_file() {  # $1 = file that the peer writes when it listens
  for _ in $(seq 1 100); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "netpeers: $1 did not appear" >&2; return 1
}

case "$cmd" in
stop)
  stop_all
  ;;
start)
  mkdir -p "$dir"
  stop_all
  rm -f "$dir"/ports "$dir"/*.port
  trap 'stop_all' ERR

  # snmpd: the printer's agent.
  snmp_port=$(free_port udp)
  sed "s/@PORT@/$snmp_port/" "$here/snmpd-printer.conf" > "$dir/snmpd.conf"
  # No MIB files are needed: every OID is numeric (and the lookups are slow).
  # Its persistent state stays in DIR, away from other agents on the machine.
  mkdir -p "$dir/snmp-state"
  SNMP_PERSISTENT_DIR="$dir/snmp-state" SNMPCONFPATH="$dir/snmp-state" \
  MIBS= MIBDIRS=/nonexistent setsid snmpd -f -Lo -C -c "$dir/snmpd.conf" -p "$dir/snmpd.pid" \
    </dev/null >"$dir/snmpd.log" 2>&1 &
  echo $! > "$dir/snmpd.pid"
  ok=0
  for _ in $(seq 1 100); do
    if SNMP_PERSISTENT_DIR="$dir/snmp-state" SNMPCONFPATH="$dir/snmp-state" \
       snmpget -v2c -c public -r0 -t0.2 -On 127.0.0.1:"$snmp_port" 1.3.6.1.2.1.25.3.2.1.5.1 \
        >/dev/null 2>&1; then ok=1; break; fi
    sleep 0.1
  done
  [ "$ok" = 1 ] || { echo "netpeers: snmpd did not answer" >&2; cat "$dir/snmpd.log" >&2; exit 1; }

  # Fault proxy, tool runner and PJL printer write their ports themselves.
  setsid python3 "$here/snmp_fault_proxy.py" "$snmp_port" "$dir/proxy.port" \
    </dev/null >"$dir/proxy.log" 2>&1 &
  echo $! > "$dir/proxy.pid"
  setsid python3 "$here/tool_runner.py" "$dir/runner.port" </dev/null >"$dir/runner.log" 2>&1 &
  echo $! > "$dir/runner.pid"
  setsid python3 "$here/pjl_printer.py" "$dir" </dev/null >"$dir/pjl.log" 2>&1 &
  echo $! > "$dir/pjl.pid"
  wait_file "$dir/proxy.port"; wait_file "$dir/runner.port"; wait_file "$dir/pjl.port"

  {
    echo "snmpd=$snmp_port"
    cat "$dir/proxy.port" "$dir/runner.port" "$dir/pjl.port"
    echo "tcp_refused=$(free_port tcp)"
  } > "$dir/ports.tmp"
  mv "$dir/ports.tmp" "$dir/ports"
  cat "$dir/ports"
  ;;
*)
  echo "usage: netpeers.sh start|stop DIR" >&2; exit 2
  ;;
esac
