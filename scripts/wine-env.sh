# Sourced by the project's scripts: a Wine prefix inside the build tree, a
# persistent and pre-warmed wineserver (Wine's first process otherwise starts
# system processes that keep ninja's and ctest's pipes open), and its end.
#
#   zirovu_wine_up <build dir> [win32|win64]
#                                  # export WINEPREFIX, start server, wineboot
#   zirovu_wine_down               # stop the server (also from an EXIT trap)
#
# A new prefix is made for the architecture given, else for the one the build
# tree was configured for (its CMakeCache.txt), else win32. A win64 prefix
# runs 32-bit and 64-bit programs under one wineserver (the 64-bit tree's
# tests need both); the 32-bit tree keeps a win32 prefix of its own.

zirovu_wine_up() {
  local build="$1" arch="${2:-}"
  if [ -z "$arch" ]; then
    arch=win32
    grep -q '^ZIROVU_WINE_ARCH:INTERNAL=win64$' "$build/CMakeCache.txt" 2>/dev/null && arch=win64
  fi
  export WINEARCH="$arch"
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
  unset WINEARCH
}
