#!/usr/bin/env bash
# Evaluations per transition of solver.method = "newton" (its market-clearing stage and
# the confirming evaluation, as the solver records count them; in brackets the
# evaluations of its Jacobians) on the default data's four variants and on every example,
# with "!" and the reason where a market stage gave up.  docs/solvers.md quotes it.
#
# Usage: bench/newton_counts.sh [PROGRAM]   (default build-release/olg_pensions)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build-release/olg_pensions}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
records() {
  python3 - "$1" <<'PY'
import json, sys
m = json.load(open(sys.argv[1] + "/manifest.json"))
print(" / ".join("%d (%d)%s" % (r["iterations"], r.get("jacobian_evaluations", 0),
                               "" if not r.get("fallback_reason") else " !" + r["fallback_reason"])
                 for s in m["scenarios"] for r in s["solvers"] if "transition" in r["solver"]))
PY
}
for v in "patient debt" "patient tax" "impatient debt" "impatient tax"; do
  set -- $v
  out="$tmp/$1_$2"
  "$program" --data "$root/data" --out "$out" --set 'solver.method="newton"' --household "$1" --financing "$2" \
    --quiet --no-charts
  echo "$v: $(records "$out")"
done
for e in "$root"/examples/*.toml; do
  n=$(basename "$e" .toml)
  "$program" --config "$e" --data "$root/data" --out "$tmp/$n" --set 'solver.method="newton"' --quiet --no-charts \
    >/dev/null 2>&1 || { echo "$n: failed"; continue; }
  echo "$n: $(records "$tmp/$n")"
done
