#!/usr/bin/env bash
# Draw the charts of DIR/results.csv after a run (called at the end of `make run`).
# Without gnuplot it says in one line that the charts were skipped and succeeds;
# a results.csv that is not a proper table fails with plot_results' message.
# Usage: tools/after_run.sh DIR
set -u
dir=${1:-run}
here=$(cd "$(dirname "$0")" && pwd)
csv="$dir/results.csv"

if [ ! -f "$csv" ]; then
  echo "charts skipped: $csv not found"
  exit 0
fi
if ! command -v "${GNUPLOT:-gnuplot}" >/dev/null 2>&1; then
  echo "charts skipped: gnuplot is not installed (apt-get install gnuplot-nox)"
  exit 0
fi
exec "$here/plot_results" "$csv"
