#!/usr/bin/env bash
# Runs a Windows program of the build under Wine with the build tree's own
# prefix (never ~/.wine). ZIROVU_WINEPREFIX overrides the prefix; the default
# is the "wine" folder next to this build's CMakeCache.txt, found upwards
# from the working directory.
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
exec wine "$@"
