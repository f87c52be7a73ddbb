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
for attempt in 1 2; do
  wine "$@" </dev/null >"$out" 2>"$err"
  rc=$?
  if [ "$rc" -lt 129 ] || [ "$rc" -gt 159 ] || [ "$attempt" -eq 2 ]; then break; fi
  echo "wine-run: Wine died by signal $((rc - 128)); running the program once more" >&2
done
cat "$out"
cat "$err" >&2
exit $rc
