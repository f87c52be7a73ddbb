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

out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
# Wine's own loader process now and then dies by a signal as the program
# exits (seen: SIGSEGV after the program's last line of output). A Windows
# program's own crash never looks like that (Wine reports it as an exception
# code, e.g. 5 for an access violation), so such a run says nothing about
# the program: it is repeated once, and said so.
# Under load Wine now and then leaves a process whose main thread has ended
# (the Linux process is a zombie) with threads still blocked on the server:
# the program has finished, but the process never goes away and its test
# would wait for ever. A watcher kills such a process after a few seconds;
# the run then counts as one in which Wine died by a signal.
watch_for_leftover_threads() {
  local pid=$1 since=0 state
  while kill -0 "$pid" 2>/dev/null; do
    state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)
    if [ "$state" = "Z" ] && [ -n "$(ls "/proc/$pid/task" 2>/dev/null | sed -n 2p)" ]; then
      since=$((since + 1))
      if [ "$since" -ge 5 ]; then
        echo "wine-run: the program's main thread ended but Wine kept its other threads; ending it" >&2
        kill -9 "$pid" 2>/dev/null
        return
      fi
    else
      since=0
    fi
    sleep 1
  done
}

# Under load Wine's launcher now and then cannot start the program at all
# ("ShellExecuteEx failed: Internal error.", ERROR_INTERNAL_ERROR): nothing
# of the program ran, so it is started once more too.
# Wine's start program prints its refusal on standard output ("Application
# could not be started, ..." and the ShellExecuteEx line); nothing else may
# be there for the run to count as not started.
not_started() {
  grep -q '^ShellExecuteEx failed: Internal error' "$out" "$err" 2>/dev/null || return 1
  ! grep -qv -e '^ShellExecuteEx failed' -e '^Application could not be started' \
    -e '^[[:space:]]*$' "$out"
}

for attempt in 1 2 3; do
  wine "$@" </dev/null >"$out" 2>"$err" &
  pid=$!
  watch_for_leftover_threads "$pid" &
  watcher=$!
  { wait "$pid"; } 2>/dev/null
  rc=$?
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  [ "$attempt" -eq 3 ] && break
  if not_started; then
    echo "wine-run: Wine could not start the program (internal error); starting it once more" >&2
    sleep 1
    continue
  fi
  # A run that Wine ended by a signal is repeated once only.
  if [ "$attempt" -eq 2 ] || [ "$rc" -lt 129 ] || [ "$rc" -gt 159 ]; then break; fi
  echo "wine-run: Wine died by signal $((rc - 128)); running the program once more" >&2
done
cat "$out"
cat "$err" >&2
exit $rc
