#!/usr/bin/env bash
# A real LPD for the LPR backend's tests: Debian's BSD lpd (package lpr) on
# 127.0.0.1 and a free port, with a printcap, spool folders and output files
# of its own. BSD lpd reads fixed paths (/etc/printcap, /etc/hosts.lpd,
# /var/spool/lpd, /run/lpd.pid, /dev/printer), so it runs in a mount
# namespace of its own where those paths are this run's files: nothing of
# the machine's printing is seen or touched.
#
#   lpdpeer.sh start DIR      starts it; DIR/ports says "lpd=<port>",
#                             "runner=<port>" (a runner of lpq and lpc, for
#                             Windows tests), "lpd_fake=<port>" (an LPD that
#                             misbehaves on purpose, lpd_fake.py) and
#                             "tcp_refused=<port>" (nothing listens)
#   lpdpeer.sh stop DIR       stops what DIR's pid files name
#   lpdpeer.sh run DIR ARGS   runs lpq or lpc inside the daemon's namespace
#
# Queues: "zq" (prints into DIR/out/zq.out, one job after the other),
# "held" (prints into a pipe nobody reads: its first job stays active and
# the others wait in DIR/spool/held), "down" (printing stopped, lpc stop;
# it gets no jobs, since BSD lpd starts printing again when one comes),
# "closed" (queuing disabled: jobs are refused). Needs root (the namespace,
# and lpd itself).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmd=${1:?start|stop|run}
dir=${2:?directory}
dir=$(mkdir -p "$dir" && cd "$dir" && pwd)

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

alive() {
  local stat
  stat=$(ps -o stat= -p "$1" 2>/dev/null || true)
  [ -n "$stat" ] && [ "${stat:0:1}" != Z ]
}

stop_all() {
  local pids=() pid pidfile ns p
  # Every process of the daemon's namespace (lpd, its children that print,
  # the namespace's holder), then the helpers that the pid files name.
  if [ -f "$dir/namespace.pid" ]; then
    pid=$(cat "$dir/namespace.pid" 2>/dev/null || true)
    ns=$( [ -n "$pid" ] && readlink "/proc/$pid/ns/mnt" 2>/dev/null || true)
    if [ -n "$ns" ] && [ "$ns" != "$(readlink /proc/self/ns/mnt)" ]; then
      for p in /proc/[0-9]*; do
        [ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$ns" ] || continue
        kill "${p#/proc/}" 2>/dev/null && pids+=("${p#/proc/}")
      done
    fi
  fi
  # lpd writes its own pid (inside the namespace that is DIR/run/lpd.pid).
  for pidfile in "$dir"/run/lpd.pid "$dir"/*.pid; do
    [ -f "$pidfile" ] || continue
    pid=$(head -n1 "$pidfile" 2>/dev/null | tr -dc 0-9 || true)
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

# The mounts that make the namespace this run's (run inside `unshare -m`).
namespace_mounts() {
  mount --make-rprivate /
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$dir/etc,workdir=$dir/etc-work" /etc
  cp "$dir/printcap" /etc/printcap
  echo localhost > /etc/hosts.lpd
  echo 127.0.0.1 >> /etc/hosts.lpd
  mount --bind "$dir/spool" /var/spool/lpd
  mount --bind "$dir/run" /run
  # /dev/printer is lpd's local socket: a folder of its own with /dev/null.
  touch "$dir/dev/null"
  mount --bind /dev/null "$dir/dev/null"

  mount --rbind "$dir/dev" /dev
}

case "$cmd" in
stop)
  stop_all
  ;;
run)
  shift 2
  case "${1:-}" in lpq|lpc) ;; *) echo "lpdpeer: only lpq and lpc run here" >&2; exit 2 ;; esac
  pid=$(cat "$dir/namespace.pid")
  exec nsenter -t "$pid" -m -- "$@"
  ;;
start)
  stop_all
  rm -rf "$dir/runner.port" "$dir/fake.port" "$dir"/fake-* "$dir/etc" "$dir/etc-work" "$dir/spool" "$dir/run" "$dir/dev" "$dir/out" "$dir/ports"
  mkdir -p "$dir/etc" "$dir/etc-work" "$dir/run" "$dir/dev" "$dir/out"
  for q in zq held down closed; do
    mkdir -p "$dir/spool/$q"; : > "$dir/out/$q.log"
    [ "$q" = held ] && mkfifo "$dir/out/$q.dev" || : > "$dir/out/$q.dev"
    : > "$dir/out/$q.out"
  done
  chown -R daemon:lp "$dir/spool" "$dir/out" 2>/dev/null || true
  chmod -R 0775 "$dir/spool" "$dir/out"
  # zq prints through an input filter that appends each job to its output
  # file: lpd opens a device without appending, so a printing child that
  # starts again would write over the jobs before.
  printf '#!/bin/sh\ncat >> "%s/out/zq.out"\n' "$dir" > "$dir/zq-filter"
  chmod 0755 "$dir/zq-filter"
  for q in zq held down closed; do
    filter=""
    [ "$q" = zq ] && filter=":if=$dir/zq-filter"
    printf '%s:\\\n\t:lp=%s/out/%s.dev:sd=/var/spool/lpd/%s:lf=%s/out/%s.log:mx#0:sh:sf%s:\n' \
      "$q" "$dir" "$q" "$q" "$dir" "$q" "$filter"
  done > "$dir/printcap"
  port=$(free_port)
  # The namespace's first process stays (sleeping) so that lpq and lpc can
  # enter it; lpd forks itself into the background inside it.
  export -f namespace_mounts
  export dir
  setsid unshare -m --propagation private bash -c \
    'namespace_mounts && /usr/sbin/lpd -b 127.0.0.1 '"$port"' && exec sleep infinity' \
    </dev/null >"$dir/lpd.log" 2>&1 &
  echo $! > "$dir/namespace.pid"
  ok=0
  for _ in $(seq 1 100); do
    if [ -s "$dir/run/lpd.pid" ] && python3 -c 'import socket,sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), 0.2).close()' "$port" 2>/dev/null; then
      ok=1; break
    fi
    sleep 0.1
  done
  [ "$ok" = 1 ] || { echo "lpdpeer: lpd did not come up" >&2; cat "$dir/lpd.log" >&2; stop_all; exit 1; }
  # The queues' states, checked with lpq: lpd's start-up pass over the
  # queues may still be running and undo an lpc command given too early.
  set_state() {  # $1 = lpc command, $2 = queue, $3 = what lpq then shows
    for _ in $(seq 1 50); do
      bash "$0" run "$dir" lpc "$1" "$2" >/dev/null 2>&1 || true
      sleep 0.1
      bash "$0" run "$dir" lpq -P "$2" 2>/dev/null | grep -q "$3" && return 0
    done
    echo "lpdpeer: lpc $1 $2 did not take" >&2; return 1
  }
  set_state stop down "printing disabled" || { stop_all; exit 1; }
  set_state disable closed "queue is turned off" || { stop_all; exit 1; }
  setsid python3 "$here/lpd_runner.py" "$0" "$dir" "$dir/runner.port" \
    </dev/null >"$dir/runner.log" 2>&1 &
  echo $! > "$dir/runner.pid"
  setsid python3 "$here/lpd_fake.py" "$dir" "$dir/fake.port" </dev/null >"$dir/fake.log" 2>&1 &
  echo $! > "$dir/fake.pid"
  for f in runner fake; do
    for _ in $(seq 1 100); do [ -s "$dir/$f.port" ] && break; sleep 0.1; done
    [ -s "$dir/$f.port" ] || { echo "lpdpeer: $f did not start" >&2; stop_all; exit 1; }
  done
  {
    echo "lpd=$port"
    cat "$dir/runner.port" "$dir/fake.port"
    echo "tcp_refused=$(free_port)"
  } > "$dir/ports.tmp"
  mv "$dir/ports.tmp" "$dir/ports"
  cat "$dir/ports"
  ;;
*)
  echo "usage: lpdpeer.sh start|stop|run DIR" >&2; exit 2
  ;;
esac
