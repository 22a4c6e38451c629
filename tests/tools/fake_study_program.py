#!/usr/bin/env python3
"""Stand-in for the program's study command line in the tests of tools/sweep.

  fake_study_program.py [--config FILE] [--set KEY=VALUE]... [--household patient|impatient]
                        [--financing debt|tax] [--data DIR] --out DIR [--quiet] [--no-charts]
  fake_study_program.py --batch FILE [--cold-starts]    the points of FILE (JSON lines) in turn

Like the program it checks every value before writing anything (a bad one: one
line on standard error, exit status 1, nothing written) and writes into --out
aggregates.csv (four scenarios, years 1999-2379), welfare.csv (birth years
1900-2280), results.csv and manifest.json (with the tables' digests).  The numbers depend on the values
set: public_debt_to_output is fiscal.debt_cap in every row, the other columns
mix the debt ceiling, the discount factor, the household and the financing.

Environment:
  FAKE_STUDY_LOG    a folder: each call appends its arguments as one JSON line
                    to FAKE_STUDY_LOG/calls.jsonl (a batch: each point's), and each
                    batch the --out of its points to FAKE_STUDY_LOG/batches.jsonl
  FAKE_STUDY_FAIL   a --set value (the text after "=") on which the run fails
                    as a transition that did not converge would
  FAKE_STUDY_SLEEP  seconds to work before writing
"""

import hashlib
import json
import os
import sys
import time
import tomllib

KEYS = {"fiscal.debt_cap": (float, 0.55), "household.patient.delta": (float, 0.9895),
        "household.patient.beta": (float, 0.99), "solver.max_iterations": (int, 20000), "run.name": (str, "")}
CHOICES = {"--household": ("patient", "impatient"), "--financing": ("debt", "tax")}
SCENARIOS = ["baseline", "reform_1999", "reform_2011", "reform_2013"]
COLUMNS = ["output", "capital", "effective_labour", "wage", "interest_rate", "consumption_tax_rate",
           "labour_tax_rate", "lump_sum_tax", "government_consumption", "public_debt_to_output",
           "pillar1_deficit_to_output", "pillar2_assets_to_output", "replacement_rate", "first_retirement_age"]
COMPARISONS = ["reform_1999_vs_baseline", "reform_2011_vs_1999", "reform_2013_vs_1999"]


def fail(message):
    print(f"olg_pensions: {message}", file=sys.stderr)
    sys.exit(1)


def batch(argv):
    """--batch FILE [--cold-starts]: each line's point in turn, as the program runs them."""
    with open(argv[2], encoding="utf-8") as f:
        points = [json.loads(line) for line in f if line.strip()]
    log = os.environ.get("FAKE_STUDY_LOG")
    if log:
        with open(os.path.join(log, "batches.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps([p["args"][p["args"].index("--out") + 1] for p in points]) + "\n")
    failed = 0
    for p in points:
        out, err = sys.stdout, sys.stderr
        so = open(p["stdout"], "w", encoding="utf-8") if "stdout" in p else None
        se = open(p["stderr"], "w", encoding="utf-8") if "stderr" in p else None
        sys.stdout, sys.stderr = so or out, se or err
        try:
            status = main([argv[0]] + p["args"])
        except SystemExit as e:
            status = e.code if isinstance(e.code, int) else 1
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            sys.stdout, sys.stderr = out, err
            for f in (so, se):
                if f:
                    f.close()
        if "status" in p:
            with open(p["status"], "w", encoding="utf-8") as f:
                f.write(f"{status}\n")
        failed += status != 0
    return 1 if failed else 0


def main(argv):
    args = argv[1:]
    if args[:1] == ["--batch"]:
        return batch(argv)
    if args == ["--help"]:
        print("usage: olg_pensions [--config FILE] [--set KEY=VALUE]... [--household patient|impatient]\n"
              "                    [--financing debt|tax] [--data DIR] --out DIR [--quiet]")
        return 0
    log = os.environ.get("FAKE_STUDY_LOG")
    if log:
        with open(os.path.join(log, "calls.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(args) + "\n")
    values = {key: default for key, (_, default) in KEYS.items()}
    options = {"--household": "patient", "--financing": "debt", "--out": None}
    raw = []
    i = 0
    while i < len(args):
        option = args[i]
        if option in ("--quiet", "--no-charts"):
            i += 1
            continue
        if option not in ("--config", "--set", "--household", "--financing", "--data", "--out") or i + 1 >= len(args):
            fail(f"unknown option or missing value: {option}")
        value = args[i + 1]
        i += 2
        if option == "--set":
            key, sep, text = value.partition("=")
            if not sep or key not in KEYS:
                fail(f"--set {value}: unknown key {key!r}")
            try:
                parsed = tomllib.loads(f"v = {text}")["v"]
            except tomllib.TOMLDecodeError:
                fail(f"--set {key}: {text!r} is not a TOML value")
            kind = KEYS[key][0]
            if kind is float and isinstance(parsed, int) and not isinstance(parsed, bool):
                parsed = float(parsed)
            if type(parsed) is not kind:
                fail(f"--set {key}: {text} is not a {'number' if kind is not str else 'string'}")
            values[key] = parsed
            raw.append(text)
        elif option in CHOICES and value not in CHOICES[option]:
            fail(f"{option} {value}: expected {' or '.join(CHOICES[option])}")
        elif option in ("--config", "--data") and not os.path.exists(value):
            fail(f"{option} {value}: no such file or folder")
        else:
            options[option] = value
    if options["--out"] is None:
        fail("--out DIR is needed")
    time.sleep(float(os.environ.get("FAKE_STUDY_SLEEP", "0")))
    out = options["--out"]
    os.makedirs(out, exist_ok=True)
    if os.environ.get("FAKE_STUDY_FAIL") in raw:
        with open(os.path.join(out, "manifest.json"), "w") as f:
            json.dump({"exit_status": 1, "command_line": argv}, f)
        fail("reform_2011: the transition stopped at its iteration cap (20000 iterations)")

    cap, delta = values["fiscal.debt_cap"], values["household.patient.delta"]
    hh = CHOICES["--household"].index(options["--household"])
    fin = CHOICES["--financing"].index(options["--financing"])
    rows = ["scenario,year," + ",".join(COLUMNS)]
    for s, name in enumerate(SCENARIOS):
        for t in range(381):
            cells = [cap if column == "public_debt_to_output" else
                     (k + 1) * (1 + 0.1 * s) + t / 381 + 3 * cap * delta + 0.5 * hh + 0.25 * fin
                     for k, column in enumerate(COLUMNS)]
            rows.append(f"{name},{1999 + t}," + ",".join("%.17g" % v for v in cells))
    welfare = ["birth_year," + ",".join(COMPARISONS)]
    for b in range(1900, 2281):
        welfare.append(f"{b}," + ",".join("%.17g" % ((c + 1) * cap * delta * (b - 1990) / 100 + hh)
                                          for c in range(len(COMPARISONS))))
    records = []
    for name, lines in (("aggregates.csv", rows), ("welfare.csv", welfare), ("results.csv", ["stand-in"])):
        text = "\n".join(lines) + "\n"
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            f.write(text)
        records.append({"file": os.path.join(out, name), "bytes": len(text.encode()),
                        "sha256": hashlib.sha256(text.encode()).hexdigest()})
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump({"exit_status": 0, "command_line": argv, "output_files": records,
                   "key_meanings": {"fiscal.debt_cap": "debt ceiling", "household.patient.delta": "discount factor"}},
                  f)
    print("baseline: done\nwrote " + out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
