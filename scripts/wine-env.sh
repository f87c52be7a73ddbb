# Sourced by the project's scripts: a Wine prefix inside the build tree, a
# persistent and pre-warmed wineserver (Wine's first process otherwise starts
# system processes that keep ninja's and ctest's pipes open), and its end.
#
#   zirovu_wine_up <build dir>     # export WINEPREFIX, start server, wineboot
#   zirovu_wine_down               # stop the server (also from an EXIT trap)

zirovu_wine_up() {
  local build="$1"
  export WINEPREFIX="$build/wine/prefix"
  export ZIROVU_WINEPREFIX="$WINEPREFIX"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine wineboot </dev/null >/dev/null 2>&1 || true
}

zirovu_wine_down() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
}
