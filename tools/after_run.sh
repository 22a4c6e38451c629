#!/usr/bin/env bash
# Draw the charts of a run's folder (called at the end of `make run-classic`; a study
# run draws its own): those of DIR/results.csv, and, for a study run's folder, those of
# DIR/aggregates.csv and DIR/welfare.csv.  Without gnuplot it says in one line that
# the charts were skipped and succeeds; a table that is not a proper table fails with
# the plotter's message.
# Usage: tools/after_run.sh DIR
set -u
dir=${1:-run}
here=$(cd "$(dirname "$0")" && pwd)
csv="$dir/results.csv"

if ! command -v "${GNUPLOT:-gnuplot}" >/dev/null 2>&1; then
  echo "charts skipped: gnuplot is not installed (apt-get install gnuplot-nox)"
  exit 0
fi
if [ -f "$csv" ]; then
  "$here/plot_results" -- "$csv" || exit $?
else
  echo "charts of results.csv skipped: $csv not found"
fi
# A study run's own tables: welfare by birth year and the paths of every scenario.
if [ -f "$dir/aggregates.csv" ]; then
  exec "$here/plot_study" -- "$dir"
fi
