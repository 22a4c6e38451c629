#!/usr/bin/env python3
"""The initial steady state over random values a calibration explores, by steady-state method.

    bench/steady_robustness.py [--program P] [--data DIR] [--points N] [--seed S] [--method damped|newton]
                               [--all-scenarios [--jobs J] [--transition-method anderson|newton]]

Draws N points (the discount factor in [0.96, 1.03], the consumption weight in [0.3, 0.7],
depreciation in [0.02, 0.10], the benefit rate in [0.1, 1.0], government consumption in
[0.12, 0.24] of output, the contribution in [0.05, 0.25]), runs a baseline-only study at
each with the method, and prints how many found no steady state, then each failure's
first line.  docs/solvers.md quotes seeds 7 (60 points) and 11 (100 points).

--all-scenarios runs the whole default study at each point instead (J at a time, its
transitions by --transition-method) and counts, for each scenario's transition, how it
ended: converged (and how many of those without the damped warm-up, which diverged, or,
by Newton, after its market-clearing stage gave up), stalled or at the cap, not finite, or
not reached (an earlier scenario failed); docs/solvers.md quotes seed 5 (40 points).
"""
import argparse
import collections
import concurrent.futures
import json
import os
import random
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", default=os.path.join(ROOT, "build-release", "olg_pensions"))
    ap.add_argument("--data", default=os.path.join(ROOT, "data"))
    ap.add_argument("--points", type=int, default=60)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--method", choices=["damped", "newton"], default="newton")
    ap.add_argument("--all-scenarios", action="store_true")
    ap.add_argument("--transition-method", choices=["anderson", "newton"], default="anderson",
                    help="with --all-scenarios: the transitions' solver.method")
    ap.add_argument("--jobs", type=int, default=4)
    a = ap.parse_args()
    if a.all_scenarios:
        return all_scenarios(a)
    rng = random.Random(a.seed)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(a.points):
            values = {"household.patient.delta": rng.uniform(0.96, 1.03),
                      "household.patient.phi": rng.uniform(0.3, 0.7),
                      "household.patient.depr": rng.uniform(0.02, 0.10),
                      "household.patient.theta_old": rng.uniform(0.1, 1.0),
                      "fiscal.gy": rng.uniform(0.12, 0.24),
                      "household.patient.contrib_rate": rng.uniform(0.05, 0.25)}
            args = [a.program, "--data", a.data, "--out", os.path.join(tmp, "out"), "--no-charts", "--quiet",
                    "--set", 'run.scenarios=["baseline"]', "--set", f'solver.steady_method="{a.method}"']
            for k, v in values.items():
                args += ["--set", f"{k}={v:.6f}"]
            r = subprocess.run(args, capture_output=True, text=True, stdin=subprocess.DEVNULL)
            if r.returncode != 0:
                failures.append((i, (r.stderr.strip().splitlines() or [""])[-1][:160]))
    print(f"{a.method}: no steady state found at {len(failures)} of {a.points} points (seed {a.seed})")
    for i, line in failures:
        print(f"  point {i}: {line}")
    return 0


SCENARIOS = ("baseline", "reform_1999", "reform_2011", "reform_2013")


def points(a):
    rng = random.Random(a.seed)
    out = []
    for _ in range(a.points):
        out.append({"household.patient.delta": rng.uniform(0.96, 1.03),
                    "household.patient.phi": rng.uniform(0.3, 0.7),
                    "household.patient.depr": rng.uniform(0.02, 0.10),
                    "household.patient.theta_old": rng.uniform(0.1, 1.0),
                    "fiscal.gy": rng.uniform(0.12, 0.24),
                    "household.patient.contrib_rate": rng.uniform(0.05, 0.25)})
    return out


def all_scenarios(a):
    with tempfile.TemporaryDirectory() as tmp:
        def run(item):
            i, values = item
            out = os.path.join(tmp, f"p{i}")
            args = [a.program, "--data", a.data, "--out", out, "--no-charts", "--quiet",
                    "--set", f'solver.method="{a.transition_method}"']
            for k, v in values.items():
                args += ["--set", f"{k}={v:.6f}"]
            r = subprocess.run(args, capture_output=True, text=True, stdin=subprocess.DEVNULL)
            record = os.path.join(out, "manifest.json" if r.returncode == 0 else "failure.json")
            ended = {}
            if os.path.exists(record):
                with open(record) as f:
                    for sc in json.load(f).get("scenarios", []):
                        for s in sc.get("solvers", []):
                            if "transition" in s.get("solver", ""):
                                how = s["termination"]
                                if how == "converged" and s.get("start") == "cold_without_warmup":
                                    how = "converged without the warm-up"
                                if how == "converged" and s.get("fallback_reason"):
                                    how = "converged after a fall-back"
                                ended[sc["name"]] = how
            line = (r.stderr.strip().splitlines() or [""])[-1]
            for name in SCENARIOS:
                if name not in ended:
                    ended[name] = "not finite" if "transition: the capital gap is not finite" in line and \
                        name.replace("_", " ").replace("reform ", "") in line.replace("reform", "") else "not reached"
                    break
            for name in SCENARIOS:
                ended.setdefault(name, "not reached")
            return r.returncode, ended
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
            results = list(ex.map(run, enumerate(points(a))))
    print(f"{sum(rc != 0 for rc, _ in results)} of {a.points} studies failed (seed {a.seed})")
    for name in SCENARIOS:
        counts = collections.Counter(ended[name] for _, ended in results)
        print(f"  {name}: " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
