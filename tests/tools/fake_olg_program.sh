#!/usr/bin/env bash
# Stand-in for olg_pensions in the run_all tests.  Called as `fake 0 H F` in a
# variant's working folder, it checks that the folder holds the input files and
# that standard input is closed, records how many stand-ins run at once, and
# writes the fixture table FAKE_OLG_FIXTURE as results.csv; for the argument set
# FAKE_OLG_FAIL (e.g. "0 1 0") it fails with a message as the program would.
set -u
n=$(ls _data_*.txt 2>/dev/null | wc -l)
if [ "$n" -ne 10 ]; then
  echo "olg_pensions: expected 10 input files in $(pwd), found $n" >&2
  exit 4
fi
# The real program waits for ENTER; with standard input closed that read ends at once.
read -r -t 5 _ </dev/stdin
if [ $? -gt 128 ]; then
  echo "olg_pensions: standard input was left open" >&2
  exit 5
fi
if [ -n "${FAKE_OLG_LOG:-}" ]; then
  mark="$FAKE_OLG_LOG/running.$$"
  touch "$mark"
  ls "$FAKE_OLG_LOG"/running.* | wc -l >> "$FAKE_OLG_LOG/concurrency"
  sleep "${FAKE_OLG_SLEEP:-0.4}"
  rm -f "$mark"
fi
echo " Krok pierwszy. Scenariusz bazowy - brak reformy z 1999 roku."
if [ "$*" = "${FAKE_OLG_FAIL:-none}" ]; then
  echo "olg_pensions: 1999 reform: transition produced non-finite capital" >&2
  exit 1
fi
cp "$FAKE_OLG_FIXTURE" results.csv
