#!/usr/bin/env bash
# A run stopped in the middle (SIGINT, SIGTERM, a file-size limit standing in for a
# full disk) leaves its folder exactly as it found it: the earlier results.csv, no
# intermediate or temporary files, no lock file.  A second run in a folder where a
# run is working stops at once and disturbs neither.  A study stopped while it draws
# its charts ends its chart processes first.
# Usage: run_folder_test.sh PROGRAM SOURCE_DIR
set -euo pipefail
prog=$(readlink -f "$1")
src=$(readlink -f "$2")
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
set -m  # background runs get their own process group, with SIGINT not ignored

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

dir="$work/run"
# Names and checksums of everything in the folder.
state() { (cd "$dir" && for f in $(ls -A | sort); do echo "$f $(cksum <"$f")"; done); }
fresh() {
  rm -rf "$dir"
  mkdir "$dir"
  cp "$src"/data/_data_*.txt "$dir/"
  printf 'the table of an earlier run\n' >"$dir/results.csv"
  state >"$work/before"
}
# Waits until the folder holds a file matching the pattern (the run has got that far).
wait_for() {
  for _ in $(seq 1 6000); do
    compgen -G "$dir/$1" >/dev/null && return 0
    sleep 0.02
  done
  fail "no $1 after two minutes"
}
start() {
  (cd "$dir" && exec env "$@" "$prog" 0 0 0 </dev/null >"$work/out" 2>"$work/err") &
  pid=$!
  pids+=("$pid")
}

# 1. Stopped by a signal once the baseline has written its files.
for sig in INT TERM; do
  fresh
  start
  wait_for "1999_1.0_debtC_y_trans_payg.txt"
  kill -"$sig" "$pid"
  status=0
  wait "$pid" || status=$?
  want=$([ "$sig" = INT ] && echo 130 || echo 143)
  [ "$status" -eq "$want" ] || fail "SIG$sig: exit status $status, not $want"
  [ "$(cat "$work/err")" = "olg_pensions: stopped by SIG$sig; results.csv was not updated" ] ||
    fail "SIG$sig: standard error: $(cat "$work/err")"
  state | diff "$work/before" - || fail "SIG$sig: the folder changed"
done

# 2. With OLG_KEEP_FILES=1 the finished intermediate files stay, the rest goes.
fresh
start OLG_KEEP_FILES=1
wait_for "1999_1.0_debtC_y_trans_payg.txt"
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 130 ] || fail "kept files: exit status $status"
[ -f "$dir/1999_1.0_debtC_replacement_trans_payg.txt" ] || fail "kept files: the baseline's files are gone"
[ "$(cat "$dir/results.csv")" = "the table of an earlier run" ] || fail "kept files: results.csv changed"
if compgen -G "$dir/*.tmp*" >/dev/null || [ -e "$dir/olg_pensions.lock" ]; then
  fail "kept files: a temporary or lock file is left: $(ls "$dir")"
fi

# 3. A full disk (here: the limit on the size of a file the process may write).
fresh
status=0
(cd "$dir" && ulimit -f 200 && "$prog" 0 0 0 </dev/null >"$work/out" 2>"$work/err") || status=$?
[ "$status" -eq 1 ] || fail "file-size limit: exit status $status"
grep -q "write failed (File too large); results.csv was not updated$" "$work/err" ||
  fail "file-size limit: standard error: $(cat "$work/err")"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "file-size limit: more than one line: $(cat "$work/err")"
state | diff "$work/before" - || fail "file-size limit: the folder changed"

# 4. A second run while the first is working: it stops at once, the first finishes
#    with the table of a run alone.
fresh
start
first=$pid
wait_for "olg_pensions.lock"
status=0
(cd "$dir" && "$prog" 0 0 0 </dev/null >"$work/out2" 2>"$work/err2") || status=$?
[ "$status" -eq 1 ] || fail "second run: exit status $status"
grep -q "^olg_pensions: olg_pensions.lock: another run (process $first) is working in this folder" "$work/err2" ||
  fail "second run: standard error: $(cat "$work/err2")"
status=0
wait "$first" || status=$?
[ "$status" -eq 0 ] || fail "first run: exit status $status: $(cat "$work/err")"
cmp "$dir/results.csv" "$src/tests/golden/results_0_0_0.csv" || fail "first run: results.csv differs"
[ "$(ls "$dir" | wc -l)" -eq 11 ] || fail "first run: files left: $(ls "$dir")"

# 5. A study run stopped by a signal: its scratch folder and every temporary file go,
#    the earlier tables and manifest stay (the damped solver, slow enough to be caught).
for sig in TERM HUP; do
  fresh
  printf '{}\n' >"$dir/manifest.json"
  state >"$work/before"
  (cd "$dir" && exec "$prog" --set solver.method=damped --quiet </dev/null >"$work/out" 2>"$work/err") &
  pid=$!
  pids+=("$pid")
  wait_for ".olg_scratch_*"
  sleep 0.3  # inside the solvers (a study writes no intermediate file unless they are kept)
  kill -"$sig" "$pid"
  status=0
  wait "$pid" || status=$?
  want=$([ "$sig" = TERM ] && echo 143 || echo 129)
  [ "$status" -eq "$want" ] || fail "study, SIG$sig: exit status $status, not $want"
  [ "$(cat "$work/err")" = "olg_pensions: stopped by SIG$sig; results.csv was not updated" ] ||
    fail "study, SIG$sig: standard error: $(cat "$work/err")"
  state | diff "$work/before" - || fail "study, SIG$sig: the folder changed"
done

# 6. A study stopped while its charts are drawn: the chart tool (a stand-in that waits,
#    with a child of its own) and its child are ended before the run exits, and the
#    folder is as it was.
tools="$work/tools"
mark="$work/mark"
mkdir -p "$tools"
cat >"$tools/plot_study" <<'TOOL'
#!/bin/bash
echo $$ >"$MARK/tool.pid"
sleep 60 &
echo $! >"$MARK/child.pid.tmp" && mv "$MARK/child.pid.tmp" "$MARK/child.pid"
wait
TOOL
chmod +x "$tools/plot_study"
# True when process $1 has ended (gone, or a zombie its new parent has not reaped yet).
ended() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = Z ]
}
for sig in INT TERM HUP; do
  fresh
  printf '{}\n' >"$dir/manifest.json"
  state >"$work/before"
  rm -rf "$mark" && mkdir "$mark"
  (cd "$dir" && exec env MARK="$mark" OLG_TOOLS_DIR="$tools" GNUPLOT=/bin/true "$prog" --quiet \
    --set 'run.scenarios=["baseline"]' </dev/null >"$work/out" 2>"$work/err") &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 1 3000); do
    [ -f "$mark/child.pid" ] && break
    sleep 0.02
  done
  [ -f "$mark/child.pid" ] || fail "charts, SIG$sig: the chart tool never started: $(cat "$work/err")"
  kill -"$sig" "$pid"
  status=0
  wait "$pid" || status=$?
  want=$((128 + $(kill -l "$sig")))
  [ "$status" -eq "$want" ] || fail "charts, SIG$sig: exit status $status, not $want"
  [ "$(cat "$work/err")" = "olg_pensions: stopped by SIG$sig" ] || fail "charts, SIG$sig: standard error: $(cat "$work/err")"
  for p in "$(cat "$mark/tool.pid")" "$(cat "$mark/child.pid")"; do
    for _ in $(seq 1 100); do
      ended "$p" && break
      sleep 0.02
    done
    ended "$p" || fail "charts, SIG$sig: chart process $p still runs after the run ended"
  done
  state | diff "$work/before" - || fail "charts, SIG$sig: the folder changed"
done

echo "stopped runs leave the folder as it was; one run per folder; no chart process outlives its run"
