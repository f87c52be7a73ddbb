#!/usr/bin/env bash
# The decisions of cmake/wine-run.sh, checked against a stand-in for wine
# that plays one behaviour per run. Each row: the case, the behaviours of the
# successive runs, the exit code the launcher must give, how many runs it may
# make, and what its log must hold (an extended regular expression per line,
# "|"-free; "-" for an empty log).
#   wine-run-decisions.sh <case>      one row (ctest runs each row alone)
#   wine-run-decisions.sh --list      the rows' names
set -u
here=$(cd "$(dirname "$0")" && pwd)
launcher=${ZIROVU_WINE_RUN:-$here/../../cmake/wine-run.sh}

#  case                              runs played                        rc   runs  log lines
table='
PlainPass                           pass,fail                           0    1     -
PlainFailure                        fail,pass                           1    1     -
FailedThenSignal                    fail_signal,pass                    139  1     leftover.*failed, then Wine died by signal 11
UnhandledFaultThenSignal            fault_signal,pass                   134  1     leftover.*failed, then Wine died by signal 6
PassedThenHang                      pass_hang,fail                      0    1     leftover.*passed, then ended here: still running 2 s after its printed verdict
PassedThenSignal                    pass_signal,fail                    0    1     leftover.*passed, then Wine died by signal 11
UnhandledFaultThenHang              fault_hang,pass                     137  1     leftover.*failed, then ended here: still running 2 s after its printed verdict
NotStartedThenPass                  not_started,pass                    0    2     rerun.*run 1: Wine could not start
NotStartedThenFailure               not_started,fail                    1    2     rerun.*run 1: Wine could not start
NeverStarted                        not_started,not_started,not_started 1    3     rerun.*run 1: Wine could not start;rerun.*run 2: Wine could not start;gave up.*run 3: Wine could not start
SignalBeforeTheVerdictThenPass      signal,pass                         0    2     rerun.*run 1: Wine died by signal 11 before the program.s result
SignalBeforeTheVerdictThenFailure   signal,fail                         1    2     rerun.*run 1: Wine died by signal 11
SignalBeforeTheVerdictTwice         signal,signal,pass                  139  2     rerun.*run 1: Wine died by signal 11;gave up.*run 2: Wine died by signal 11
WindowsExitCodeInTheSignalRange     exit_130,pass                       130  1     -
WindowsExitCodeAfterThePass         pass_exit_131,pass                  131  1     -
'

if [ "${1:-}" = --list ]; then
  echo "$table" | awk 'NF { print $1 }'
  echo StoppedWhileTheProgramRuns
  exit 0
fi
name=${1:?case name}
# Not a row: the launcher is stopped (TERM, as by a ctest time-out) while the
# program runs, and must take the program down with it.
[ "$name" = StoppedWhileTheProgramRuns ] && table="$name hang_recorded 143 1 -"
row=$(echo "$table" | awk -v n="$name" '$1 == n')
[ -n "$row" ] || { echo "no case $name"; exit 2; }
read -r _ plan want_rc want_runs want_log <<<"$row"
want_log=$(echo "$row" | awk '{ $1 = $2 = $3 = $4 = ""; sub(/^ +/, ""); print }')

work=$(mktemp -d "${TMPDIR:-/tmp}/wine-run-decisions.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"

# The stand-in: run N plays the N-th behaviour of STANDIN_PLAN.
cat >"$work/bin/wine" <<'EOF'
#!/usr/bin/env bash
ulimit -c 0
echo x >>"$STANDIN_RUNS"
n=$(wc -l <"$STANDIN_RUNS")
what=$(echo "$STANDIN_PLAN" | cut -d, -f"$n")
summary() {
  echo "[==========] 1 test from 1 test suite ran. (5 ms total)"
  echo "[  PASSED  ] $1 test."
}
case "$what" in
  pass) echo "[ RUN      ] Case.One"; echo "[       OK ] Case.One (5 ms)"; summary 1; exit 0 ;;
  fail | fail_signal)
    echo "[ RUN      ] Case.One"; echo "x.cpp(1): error: Expected equality"
    echo "[  FAILED  ] Case.One (5 ms)"; summary 0; echo "[  FAILED  ] 1 test, listed below:"
    [ "$what" = fail ] && exit 1
    kill -SEGV $$ ;;
  fault_signal)
    echo "[ RUN      ] Case.One"
    echo "unhandled fault 0xC0000005 at 00401000: the test process dies" >&2
    kill -ABRT $$ ;;
  fault_hang)
    echo "[ RUN      ] Case.One"
    echo "unhandled fault 0xC0000005 at 00401000: the test process dies" >&2
    exec sleep 300 ;;
  pass_hang) echo "[ RUN      ] Case.One"; echo "[       OK ] Case.One (5 ms)"; summary 1; exec sleep 300 ;;
  pass_signal) echo "[ RUN      ] Case.One"; echo "[       OK ] Case.One (5 ms)"; summary 1; kill -SEGV $$ ;;
  pass_exit_131) summary 1; exit 131 ;;
  not_started)
    echo "Application could not be started, or no application associated with the specified file."
    echo "ShellExecuteEx failed: Internal error."
    exit 1 ;;
  signal) echo "[ RUN      ] Case.One"; kill -SEGV $$ ;;
  exit_130) exit 130 ;;
  hang_recorded) echo $$ >"$STANDIN_RUNS.pid"; exec sleep 300 ;;
  *) echo "stand-in: no behaviour for run $n" >&2; exit 99 ;;
esac
EOF
chmod +x "$work/bin/wine"

export PATH="$work/bin:$PATH"
export STANDIN_PLAN=$plan STANDIN_RUNS=$work/runs
export ZIROVU_WINEPREFIX=$work/prefix ZIROVU_WINE_RUN_LOG=$work/wine-run.log
export ZIROVU_WINE_RUN_EXIT_GRACE=2
: >"$STANDIN_RUNS"
if [ "$name" = StoppedWhileTheProgramRuns ]; then
  bash "$launcher" case_tests.exe --gtest_filter=Case.One >"$work/stdout" 2>"$work/stderr" &
  stopped=$!
  for _ in $(seq 100); do [ -s "$STANDIN_RUNS.pid" ] && break; sleep 0.05; done
  kill -TERM "$stopped"
  wait "$stopped"
  rc=$?
  sleep 0.5
  if [ -s "$STANDIN_RUNS.pid" ] && kill -0 "$(cat "$STANDIN_RUNS.pid")" 2>/dev/null; then
    kill -9 "$(cat "$STANDIN_RUNS.pid")"
    echo "FAIL $name: the program outlived its stopped launcher"
    exit 1
  fi
else
  bash "$launcher" case_tests.exe --gtest_filter=Case.One >"$work/stdout" 2>"$work/stderr"
  rc=$?
fi
runs=$(wc -l <"$STANDIN_RUNS")

failures=0
fail() { echo "FAIL $name: $*"; failures=$((failures + 1)); }
[ "$rc" -eq "$want_rc" ] || fail "exit code $rc, expected $want_rc"
[ "$runs" -eq "$want_runs" ] || fail "$runs runs of wine, expected $want_runs"

got_lines=0
[ -s "$work/wine-run.log" ] && got_lines=$(wc -l <"$work/wine-run.log")
if [ "$want_log" = "-" ]; then
  [ "$got_lines" -eq 0 ] || fail "log should be empty"
else
  IFS=';' read -r -a patterns <<<"$want_log"
  [ "$got_lines" -eq "${#patterns[@]}" ] || fail "$got_lines log lines, expected ${#patterns[@]}"
  i=0
  for p in "${patterns[@]}"; do
    i=$((i + 1))
    line=$(sed -n "${i}p" "$work/wine-run.log" 2>/dev/null)
    echo "$line" | grep -Eq "case_tests.exe Case.One: $p" || fail "log line $i '$line' does not match '$p'"
  done
fi

# Standard output holds the last run's output only (ctest's test discovery
# parses it); an earlier run's output is shown on standard error.
if [ "$runs" -gt 1 ]; then
  grep -q 'ShellExecuteEx\|^\[ RUN      \] Case.One$' "$work/stdout" &&
    [ "$(grep -c '^\[ RUN      \]' "$work/stdout")" -gt 1 ] && fail "stdout holds more than one run"
  grep -q "wine-run: run 1 of case_tests.exe Case.One gave no verdict" "$work/stderr" ||
    fail "the first run's output is not shown on stderr"
  [ "$(grep -c 'ShellExecuteEx' "$work/stdout")" -gt 1 ] && fail "stdout holds more than one refused start"
fi

if [ "$failures" -ne 0 ]; then
  echo "--- stdout"; cat "$work/stdout"; echo "--- stderr"; cat "$work/stderr"
  echo "--- log"; cat "$work/wine-run.log" 2>/dev/null
  exit 1
fi
echo "ok $name: exit $rc after $runs run(s)"
