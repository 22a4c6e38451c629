#!/usr/bin/env bash
# Wall time of whole runs of the release program on the default data.
#
# Usage: bench/whole_run.sh [RUNS]     (default 10 timed runs per argument set, after 1 warm-up)
#
# Runs "0 0 0" and "0 1 1", each in a fresh temporary folder holding a copy of
# data/_data_*.txt, with standard input closed, and prints the median wall time of
# each, then its peak resident memory when /usr/bin/time is there.  Uses hyperfine
# when it is installed, else /usr/bin/time, else the shell's own `time`.  A run that
# fails stops the script with its error output.
#
# Environment:
#   OLG_PROGRAM  the program (default: build-release/olg_pensions in the source tree;
#                build it with `make release`)
#   OLG_TIMER    hyperfine, /usr/bin/time or "bash time": force one way of timing
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=${OLG_PROGRAM:-$root/build-release/olg_pensions}
runs=${1:-10}
case $program in /*) ;; *) program=$PWD/$program ;; esac
if [[ ! -x $program ]]; then
  echo "whole_run.sh: no program at $program (run: make release)" >&2
  exit 2
fi
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "whole_run.sh: RUNS must be a positive integer, not '$runs'" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median of the numbers on standard input, one per line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One run in folder $1 with arguments $2; stops the script when it fails.
run_once() {
  if ! (cd "$1" && "$program" $2 </dev/null >/dev/null 2>"$work/errors.txt"); then
    echo "whole_run.sh: \"$2\" failed:" >&2
    cat "$work/errors.txt" >&2
    exit 1
  fi
}

if [[ -n ${OLG_TIMER:-} ]]; then
  tool=$OLG_TIMER
elif command -v hyperfine >/dev/null 2>&1; then
  tool=hyperfine
elif [[ -x /usr/bin/time ]]; then
  tool=/usr/bin/time
else
  tool="bash time"
fi
echo "program: $program"
echo "timing:  $tool, $runs runs per argument set; load average: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"

for args in "0 0 0" "0 1 1"; do
  dir=$work/run_${args// /_}
  mkdir -p "$dir"
  cp "$root"/data/_data_*.txt "$dir"/
  run_once "$dir" "$args"  # warm-up, and a check that the run succeeds
  case $tool in
    hyperfine)
      hyperfine --style none --warmup 0 --runs "$runs" --export-json "$work/h.json" \
        "cd '$dir' && '$program' $args </dev/null >/dev/null" >/dev/null
      wall=$(tr ',' '\n' <"$work/h.json" | sed -n 's/.*"median": *\([0-9.eE+-]*\).*/\1/p' | head -1)
      ;;
    /usr/bin/time)
      : >"$work/times"
      for ((i = 0; i < runs; ++i)); do
        (cd "$dir" && /usr/bin/time -f %e -a -o "$work/times" "$program" $args </dev/null >/dev/null 2>&1)
      done
      wall=$(median <"$work/times")
      ;;
    *)
      : >"$work/times"
      TIMEFORMAT=%3R
      for ((i = 0; i < runs; ++i)); do
        { time run_once "$dir" "$args"; } 2>>"$work/times"
      done
      wall=$(median <"$work/times")
      ;;
  esac
  line=$(printf '"%s": median wall time %.3f s' "$args" "$wall")
  if [[ -x /usr/bin/time ]]; then
    kb=$(cd "$dir" && /usr/bin/time -f %M "$program" $args </dev/null 2>&1 >/dev/null | tail -1)
    line+=$(printf ', peak memory %.1f MB' "$(echo "$kb" | awk '{ print $1 / 1024 }')")
  fi
  echo "$line"
done
