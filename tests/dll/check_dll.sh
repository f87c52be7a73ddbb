#!/usr/bin/env bash
# Checks what a DLL of the build exports and imports, from its PE headers
# (objdump -p), without running it.
#
#   check_dll.sh <objdump> <dll> --exports "<name>..." --allowed "<dll>..."
#                [--required "<dll>..."] [--arch x86|x64]
#                [--nm <nm> --import-lib <lib>]
#
# --exports   the exact set of exported names (undecorated, no others)
# --allowed   the DLLs it may import (case-insensitive); anything else fails
# --required  DLLs it must import
# --arch      the architecture (default x86): the PE format objdump must name
#             for the DLL and every member of the import library (pei-i386 /
#             pe-i386, or pei-x86-64 / pe-x86-64: no mixed architectures),
#             and the C symbol prefix <p> of the import library ("_" for
#             32-bit cdecl, none for x64, which decorates nothing)
# --import-lib an import library that must define __imp_<p><name> and the
#             call thunk <p><name> for every export
set -u
objdump=$1 dll=$2
shift 2
exports="" allowed="" required="" nm="" implib="" arch=x86
while [ $# -gt 0 ]; do
  case "$1" in
    --exports) exports=$2; shift 2 ;;
    --allowed) allowed=$2; shift 2 ;;
    --required) required=$2; shift 2 ;;
    --nm) nm=$2; shift 2 ;;
    --import-lib) implib=$2; shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

case "$arch" in
  x86) machine=pei-i386 prefix=_ ;;
  x64) machine=pei-x86-64 prefix= ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac

fail=0
problem() { echo "FAIL: $*"; fail=1; }

[ -f "$dll" ] || { echo "FAIL: no file $dll"; exit 1; }
headers=$("$objdump" -p "$dll") || { echo "FAIL: objdump cannot read $dll"; exit 1; }

format=$("$objdump" -f "$dll" | sed -n 's/.*file format \([^ ]*\).*/\1/p' | head -n 1)
[ "$format" = "$machine" ] || problem "$(basename "$dll") is $format, not $machine"

# Export names: the lines of the name pointer table, "[   0] Name".
actual=$(printf '%s\n' "$headers" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\(.*\)$/\1/p' | sort)
expected=$(printf '%s\n' $exports | sort)
if [ "$actual" != "$expected" ]; then
  problem "exports of $(basename "$dll") differ"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | sed 's/^/  /'
fi
for name in $actual; do
  case "$name" in
    _*|*@*) problem "decorated export name: $name" ;;
  esac
done

# Imports: every "DLL Name:" line.
imports=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')
lower() { tr '[:upper:]' '[:lower:]'; }
allowed_lc=$(printf '%s\n' $allowed | lower)
for imp in $imports; do
  if ! printf '%s\n' "$allowed_lc" | grep -qxF "$(printf '%s' "$imp" | lower)"; then
    problem "$(basename "$dll") imports $imp, which is not a system DLL of the allowed set"
  fi
done
imports_lc=$(printf '%s\n' $imports | lower)
for req in $required; do
  if ! printf '%s\n' "$imports_lc" | grep -qxF "$(printf '%s' "$req" | lower)"; then
    problem "$(basename "$dll") does not import $req"
  fi
done

if [ -n "$implib" ]; then
  if [ ! -f "$implib" ]; then
    problem "no import library $implib"
  else
    symbols=$("$nm" "$implib" 2>/dev/null)
    for name in $exports; do
      printf '%s\n' "$symbols" | grep -qE " I __imp_${prefix}${name}\$" ||
        problem "$(basename "$implib") lacks __imp_${prefix}$name"
      printf '%s\n' "$symbols" | grep -qE " T ${prefix}${name}\$" ||
        problem "$(basename "$implib") lacks the call thunk ${prefix}$name"
    done
    # Object members are pe-*, the DLL itself pei-*.
    member_format=${machine/pei-/pe-}
    others=$("$objdump" -f "$implib" | sed -n 's/.*file format \([^ ]*\).*/\1/p' |
      sort -u | grep -vxF "$member_format")
    [ -z "$others" ] || problem "$(basename "$implib") has members of format" $others
  fi
fi

if [ $fail -eq 0 ]; then
  echo "OK: $(basename "$dll") exports $(printf '%s\n' $actual | wc -l) names; imports:" $imports
fi
exit $fail
