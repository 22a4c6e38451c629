#!/usr/bin/env bash
# A sweep of many points, run two ways on the same cores: one process per point
# (tools/sweep run --process-per-point) and one process per line of the sweep's chart
# (tools/sweep run, the points solved one after the other by olg_pensions --batch, each
# transition started from the previous point's solution).  Prints the wall time per point
# of each, their ratio, and the largest difference between the two sweeps' merged tables.
#
# Usage: bench/sweep_points.sh [POINTS_PER_LINE] [JOBS] [BEFORE] [ROUNDS]    (default 100,
#        2, none and 3: a 200-point sweep, the debt ceiling 0.40..0.598 times the two
#        households, two at a time, three rounds).  BEFORE: another checkout with its
#        release build (an earlier version): its tools/sweep and program run the same sweep
#        as a third mode, "before".  Each round runs every mode once, in turn; the times
#        are the medians of the rounds.
# Needs the release build (make release) and GNU parallel.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-100}
jobs=${2:-2}
before=${3:-}
rounds=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -n ${KEEP_SWEEP:-} ]] && trap - EXIT && echo "work: $work"
values=$(python3 -c "print(', '.join(str(round(0.40 + 0.002 * k, 3)) for k in range($n)))")
cat >"$work/sweep.toml" <<TOML
data = "$here/data"
financing = "debt"
[[axis]]
key = "fiscal.debt_cap"
values = [$values]
[[axis]]
key = "household"
values = ["patient", "impatient"]
TOML
points=$((2 * n))
declare -A seconds
modes=(per-point batch)
[[ -n $before ]] && modes=(before "${modes[@]}")
for ((round = 1; round <= rounds; ++round)); do
  for mode in "${modes[@]}"; do
    extra=()
    tool=$here/tools/sweep
    program=$here/build-release/olg_pensions
    [[ $mode == per-point ]] && extra=(--process-per-point)
    [[ $mode == before ]] && tool=$before/tools/sweep && program=$before/build-release/olg_pensions
    rm -rf "$work/$mode"
    start=$(date +%s.%N)
    "$tool" run "$work/sweep.toml" --out "$work/$mode" --jobs "$jobs" --program "$program" "${extra[@]}" \
      >"$work/$mode.log" 2>&1 || { cat "$work/$mode.log"; exit 1; }
    seconds[$mode]+="$(python3 -c "import time; print(f'{time.time() - $start:.2f}')") "
  done
done
median() { python3 -c "import statistics, sys; print(statistics.median(map(float, sys.argv[1:])))" $1; }
for mode in "${modes[@]}"; do
  all=${seconds[$mode]}
  seconds[$mode]=$(median "$all")
  printf '%-9s %d points, %d at a time: %.2f s (median of %s s), %.1f ms per point\n' "$mode" "$points" "$jobs" \
    "${seconds[$mode]}" "${all% }" "$(python3 -c "print(1000 * ${seconds[$mode]} / $points)")"
done
python3 - "$work" "${seconds[per-point]}" "${seconds[batch]}" "${seconds[before]:-}" <<'PY'
import csv, sys
work, old, new = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
print(f"per point: batch {old / new:.2f} times as fast as one process per point")
if sys.argv[4]:
    print(f"per point: batch {float(sys.argv[4]) / new:.2f} times as fast as before")
gap = 0.0
for table in ("sweep_aggregates.csv", "sweep_welfare.csv"):
    a = list(csv.reader(open(f"{work}/per-point/{table}")))
    b = list(csv.reader(open(f"{work}/batch/{table}")))
    assert len(a) == len(b), table
    for ra, rb in zip(a[1:], b[1:]):
        for x, y in zip(ra, rb):
            try:
                gap = max(gap, abs(float(x) - float(y)) / max(1.0, abs(float(y))))
            except ValueError:
                assert x == y
print(f"largest difference of the merged tables (relative to max(1, |value|)): {gap:.1e}")
PY
