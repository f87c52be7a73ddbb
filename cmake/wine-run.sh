#!/usr/bin/env bash
# Runs a Windows program of the build under Wine with the build tree's own
# prefix (never ~/.wine). ZIROVU_WINEPREFIX overrides the prefix; the default
# is the "wine/prefix" folder of the build tree, found upwards from the
# working directory (the folder that holds CMakeCache.txt).
#
# The program's output goes through a file, not straight to our caller's
# pipe: the first window call of a process makes Wine start its desktop
# process, which inherits the standard handles and would keep a ctest or
# ninja pipe open for a second or more after the program has ended.
#
# The first run's verdict stands whenever it has one. A test program's
# verdict is what GoogleTest printed: a "[  FAILED  ]" line or the test
# main's "unhandled fault" fails the run whatever happened after it; its
# summary with "[  PASSED  ]" passes it, even when Wine then hung or died at
# exit (that leftover is logged). Only a run without a verdict is started
# again: Wine refused to start the program (up to three runs), or Wine died
# by a signal before the program printed its result (once more). A Windows
# exit code, whatever its value, is the program's own verdict and is never
# taken for a signal: the launcher below reads the real wait status.
#
# Every rerun and every leftover process ended here is appended, one line
# each, to the log ZIROVU_WINE_RUN_LOG (default: wine-run.log beside the
# prefix, i.e. <build>/wine/wine-run.log); scripts/test lists it at the end.
#
#   ZIROVU_WINE_RUN_EXIT_GRACE  seconds a program may take to end after its
#                               printed verdict (default 20)
#   ZIROVU_WINE_RUN_ZOMBIE_SECONDS  seconds a process may stay with its main
#                               thread ended and other threads left (default 5)
set -u
if [ -z "${ZIROVU_WINEPREFIX:-}" ]; then
  d=$(pwd)
  while [ "$d" != "/" ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  if [ "$d" = "/" ]; then echo "wine-run: no build tree above $(pwd)" >&2; exit 97; fi
  ZIROVU_WINEPREFIX="$d/wine/prefix"
fi
export WINEPREFIX="$ZIROVU_WINEPREFIX"
export WINEDEBUG=-all
unset DISPLAY
log=${ZIROVU_WINE_RUN_LOG:-$(dirname "$ZIROVU_WINEPREFIX")/wine-run.log}
# The program logs there too (a test build's rerun of the core's creation).
export ZIROVU_WINE_RUN_LOG=$log
exit_grace=${ZIROVU_WINE_RUN_EXIT_GRACE:-20}
zombie_seconds=${ZIROVU_WINE_RUN_ZOMBIE_SECONDS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
# Removed at the end (an EXIT trap would run in every background job too).
# Stopped (a ctest time-out), it takes the program down with it: the
# launcher below ends Wine's process when it gets TERM.
launcher=
trap '[ -n "$launcher" ] && kill "$launcher" 2>/dev/null; rm -rf "$work"; exit 143' TERM INT
out=$work/out err=$work/err status=$work/status pidfile=$work/pid ended=$work/ended

# The case, for the log: the program and the GoogleTest filter if there is one.
what=$(basename "$1")
for a in "$@"; do
  case "$a" in --gtest_filter=*) what="$what ${a#--gtest_filter=}" ;; esac
done

record() {  # <event> <why>
  mkdir -p "$(dirname "$log")" 2>/dev/null
  printf '%s %s: %s (%s)\n' "$(date -u +%H:%M:%S)" "$what" "$1" "$2" >>"$log"
}

# Runs the command as a child and writes how it ended into $status: "exit N"
# (the Windows program's exit code as Wine passes it on) or "signal N" (Wine
# itself was killed). A shell's $? cannot tell 128+N from a signal.
# Run as a background job: it replaces that job's shell.
launch() {
  exec perl -e '
    my ($status, $pidfile) = splice(@ARGV, 0, 2);
    my $pid = fork();
    defined $pid or exit 126;
    if ($pid == 0) { exec { $ARGV[0] } @ARGV; exit 127; }
    if (open(my $f, ">", $pidfile)) { print $f "$pid\n"; close $f; }
    $SIG{TERM} = $SIG{INT} = sub { kill "KILL", $pid; };
    waitpid($pid, 0);
    my $s = $?;
    open(my $g, ">", $status) or die;
    if ($s & 127) { print $g "signal ", $s & 127, "\n"; } else { print $g "exit ", $s >> 8, "\n"; }
    close $g;
    exit(($s & 127) ? 128 + ($s & 127) : $s >> 8);
  ' "$status" "$pidfile" "$@"
}

printed_summary() { grep -q '^\[==========\] .* ran\.' "$out" 2>/dev/null; }
printed_fault() { grep -q '^unhandled fault 0x' "$out" "$err" 2>/dev/null; }
printed_failure() { grep -q '^\[  FAILED  \]' "$out" 2>/dev/null || printed_fault; }
printed_pass() {
  printed_summary && grep -q '^\[  PASSED  \]' "$out" 2>/dev/null && ! printed_failure
}

# Ends the program (writing why into $ended) when it will not end by itself:
# - under load Wine now and then leaves a process whose main thread has ended
#   (the Linux process is a zombie) with threads still blocked on the server;
# - a program that has printed its verdict (GoogleTest's summary, or the test
#   main's unhandled fault before it ends the process) and does not end
#   within the grace time hangs at exit.
watch() {
  local pid=$1 since=0 after_verdict=0 state
  while kill -0 "$pid" 2>/dev/null; do
    state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)
    if [ "$state" = "Z" ] && [ -n "$(ls "/proc/$pid/task" 2>/dev/null | sed -n 2p)" ]; then
      since=$((since + 1))
      if [ "$since" -ge "$zombie_seconds" ]; then
        echo "the program's main thread ended but Wine kept its other threads" >"$ended"
        kill -9 "$pid" 2>/dev/null
        return
      fi
    else
      since=0
    fi
    if printed_summary || printed_fault; then
      after_verdict=$((after_verdict + 1))
      if [ "$after_verdict" -gt "$exit_grace" ]; then
        echo "still running ${exit_grace} s after its printed verdict" >"$ended"
        kill -9 "$pid" 2>/dev/null
        return
      fi
    fi
    sleep 1
  done
}

# Wine's start program prints its refusal on standard output ("Application
# could not be started, ..." and "ShellExecuteEx failed: Internal error.",
# ERROR_INTERNAL_ERROR); nothing else may be there for the run to count as
# not started: nothing of the program ran.
not_started() {
  grep -q '^ShellExecuteEx failed: Internal error' "$out" "$err" 2>/dev/null || return 1
  ! grep -qv -e '^ShellExecuteEx failed' -e '^Application could not be started' \
    -e '^[[:space:]]*$' "$out"
}

# Shows an earlier run's output on standard error, so that standard output
# (which ctest's test discovery parses) holds one run's output only.
show_earlier_run() {  # <attempt> <why>
  echo "wine-run: run $1 of $what gave no verdict ($2); its output:" >&2
  sed 's/^/  | /' "$out" >&2
  sed 's/^/  | /' "$err" >&2
}

signal_reruns=0
attempt=0
while :; do
  attempt=$((attempt + 1))
  rm -f "$status" "$pidfile" "$ended"
  launch wine "$@" </dev/null >"$out" 2>"$err" &
  launcher=$!
  while [ ! -s "$pidfile" ] && kill -0 "$launcher" 2>/dev/null; do sleep 0.01; done
  watcher=
  # The watcher holds none of our caller's pipes: its last "sleep 1" outlives
  # it, and ctest would wait for that second after every case.
  if [ -s "$pidfile" ] && read -r wine_pid <"$pidfile"; then
    watch "$wine_pid" </dev/null >/dev/null 2>&1 &
    watcher=$!
  fi
  { wait "$launcher"; } 2>/dev/null
  [ -n "$watcher" ] && { kill "$watcher"; wait "$watcher"; } 2>/dev/null
  read -r how code <"$status" 2>/dev/null || { how=signal code=9; }
  if [ "$how" = signal ]; then rc=$((128 + code)); else rc=$code; fi
  ending="Wine died by signal $code"
  [ -s "$ended" ] && ending="ended here: $(cat "$ended")"

  if printed_failure; then
    [ "$how" = signal ] && record "leftover" "failed, then $ending"
    [ "$rc" -eq 0 ] && rc=1
    break
  fi
  if printed_pass; then
    if [ "$how" = signal ]; then
      record "leftover" "passed, then $ending; the pass stands"
      rc=0
    fi
    break
  fi
  # No verdict printed.
  if not_started; then
    if [ "$attempt" -ge 3 ]; then
      record "gave up" "run $attempt: Wine could not start the program (internal error)"
      break
    fi
    record "rerun" "run $attempt: Wine could not start the program (internal error)"
    show_earlier_run "$attempt" "Wine could not start it"
    sleep 1
    continue
  fi
  if [ "$how" = signal ] && [ "$signal_reruns" -eq 0 ] && [ "$attempt" -lt 3 ]; then
    signal_reruns=1
    record "rerun" "run $attempt: $ending before the program's result"
    show_earlier_run "$attempt" "$ending"
    continue
  fi
  [ "$how" = signal ] && record "gave up" "run $attempt: $ending before the program's result"
  break
done
cat "$out"
cat "$err" >&2
rm -rf "$work"
exit "$rc"
