#!/usr/bin/env python3
"""tools/sweep with a stand-in program: the grid, the merged tables, resuming, Slurm,
values that look like shell commands, bad sweep files and the chart.

  test_sweep.py                 the tests with the stand-in (tests/tools/fake_study_program.py)
  test_sweep.py --end-to-end    one 2-point sweep with the real program on data/ (OLG_PROGRAM,
                                default build-release/olg_pensions); skipped while the program
                                has no study command line

Exit status 77 (skipped) when GNU parallel or gnuplot is missing outside CI (in CI
that is a failure), and for --end-to-end when the program does not take --out.
"""

import csv
import fcntl
import importlib.machinery
import importlib.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_needed import needed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SWEEP = os.path.join(ROOT, "tools", "sweep")
FAKE = os.path.join(HERE, "fake_study_program.py")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
AGG_HEADER = ("scenario,year,output,capital,effective_labour,wage,interest_rate,consumption_tax_rate,"
              "labour_tax_rate,lump_sum_tax,government_consumption,public_debt_to_output,"
              "pillar1_deficit_to_output,pillar2_assets_to_output,replacement_rate,first_retirement_age")
WEL_HEADER = "birth_year,reform_1999_vs_baseline,reform_2011_vs_1999,reform_2013_vs_1999"

GRID = """\
base = "base.toml"
household = "impatient"
[[axis]]
key = "fiscal.debt_cap"
values = [0.45, 0.65]
[[axis]]
key = "household.patient.delta"
values = [0.98, 0.9895]
"""


def load_sweep_module():
    loader = importlib.machinery.SourceFileLoader("sweep", SWEEP)
    module_spec = importlib.util.spec_from_loader("sweep", loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


def read(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def read_csv(path):
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.reader(f))


class Folder:
    """A temporary folder holding a sweep file, a base configuration and the stand-in's log."""

    def __init__(self, cleanup, sweep_text=GRID):
        self.dir = tempfile.mkdtemp(prefix="sweep_test_")
        cleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.log = os.path.join(self.dir, "log")
        os.mkdir(self.log)
        with open(os.path.join(self.dir, "base.toml"), "w") as f:
            f.write("# the study's own settings\n")
        self.sweep = self.write("sweep.toml", sweep_text)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def env(self, **extra):
        env = dict(os.environ, OLG_PROGRAM=FAKE, FAKE_STUDY_LOG=self.log)
        env.pop("FAKE_STUDY_FAIL", None)
        env.update(extra)
        return env

    def tool(self, *args, **extra):
        return subprocess.run([sys.executable, SWEEP, *args], capture_output=True, text=True, cwd=self.dir,
                              env=self.env(**extra), stdin=subprocess.DEVNULL, timeout=120)

    def calls(self):
        """The argument lists the stand-in was called with, by point id (from --out .../points/<id>)."""
        path = os.path.join(self.log, "calls.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def called_points(self):
        return sorted(int(os.path.basename(c[c.index("--out") + 1])) for c in self.calls())


class Grid(unittest.TestCase):
    """A 2x2 sweep run once; the tests read what it left."""

    @classmethod
    def setUpClass(cls):
        cls.f = Folder(cls.addClassCleanup)
        cls.out = os.path.join(cls.f.dir, "out")
        cls.result = cls.f.tool("run", "sweep.toml", "--out", "out", "--jobs", "2")

    def test_four_points_merged(self):
        r = self.result
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("4 points", r.stdout)
        self.assertIn("collected 4 of 4 points", r.stdout)
        self.assertEqual(read(os.path.join(self.out, "points.csv")),
                         "point,fiscal.debt_cap,household.patient.delta\n"
                         "1,0.45,0.98\n2,0.45,0.9895\n3,0.65,0.98\n4,0.65,0.9895\n")
        self.assertEqual(read(os.path.join(self.out, "sweep_failures.csv")),
                         "point,fiscal.debt_cap,household.patient.delta,exit_status,message\n")
        agg = read_csv(os.path.join(self.out, "sweep_aggregates.csv"))
        wel = read_csv(os.path.join(self.out, "sweep_welfare.csv"))
        self.assertEqual(",".join(agg[0]), "point,fiscal.debt_cap,household.patient.delta," + AGG_HEADER)
        self.assertEqual(",".join(wel[0]), "point,fiscal.debt_cap,household.patient.delta," + WEL_HEADER)
        self.assertEqual(len(agg), 1 + 4 * 4 * 381)
        self.assertEqual(len(wel), 1 + 4 * 381)
        debt = agg[0].index("public_debt_to_output")
        for row in agg[1:]:  # the stand-in's identity: each row carries its own point's debt ceiling
            self.assertEqual(float(row[debt]), float(row[1]), row[:5])
        # Each point's rows are exactly what one run of the program with the same keys writes.
        points = read_csv(os.path.join(self.out, "points.csv"))[1:]
        for pid, cap, delta in points:
            single = os.path.join(self.f.dir, "single", pid)
            subprocess.run([FAKE, "--config", os.path.join(self.f.dir, "base.toml"), "--household", "impatient",
                            "--set", f"fiscal.debt_cap={cap}", "--set", f"household.patient.delta={delta}",
                            "--out", single], check=True, stdout=subprocess.DEVNULL)
            for merged, name in ((agg, "aggregates.csv"), (wel, "welfare.csv")):
                expected = [[pid, cap, delta] + row for row in read_csv(os.path.join(single, name))[1:]]
                self.assertEqual([row for row in merged[1:] if row[0] == pid], expected, f"point {pid} {name}")

    def test_each_point_called_once_with_its_own_arguments(self):
        calls = self.f.calls()
        self.assertEqual(self.f.called_points(), [1, 2, 3, 4])
        with open(os.path.join(self.out, "points", "2", "args.json")) as f:
            record = json.load(f)
        self.assertEqual(record["argv"], [
            FAKE, "--config", os.path.join(self.f.dir, "base.toml"), "--household", "impatient",
            "--set", "fiscal.debt_cap=0.45", "--set", "household.patient.delta=0.9895",
            "--no-charts", "--out", os.path.join(self.out, "points", "2")])
        self.assertEqual(record["values"], {"fiscal.debt_cap": 0.45, "household.patient.delta": 0.9895})
        self.assertIn(record["argv"][1:], calls)
        for pid in "1234":
            folder = os.path.join(self.out, "points", pid)
            self.assertEqual(read(os.path.join(folder, "exit_status")), "0\n")
            self.assertEqual(read(os.path.join(folder, "stderr.txt")), "")
            self.assertIn("baseline: done", read(os.path.join(folder, "stdout.txt")))

    def test_running_again_runs_nothing(self):
        before = len(self.f.calls())
        agg = read(os.path.join(self.out, "sweep_aggregates.csv"))
        r = self.f.tool("run", "sweep.toml", "--out", "out")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("4 finished before", r.stdout)
        self.assertEqual(len(self.f.calls()), before)
        self.assertEqual(read(os.path.join(self.out, "sweep_aggregates.csv")), agg)

    def test_chart(self):
        sweep = load_sweep_module()
        xs, legend, ys, title, xlabel, notes = sweep.plot_series(self.out, "pillar1_deficit_to_output", 2050,
                                                                 "reform_2011")
        self.assertEqual(xs, ["0.45", "0.65"])
        self.assertEqual(legend, ["household.patient.delta = 0.98", "household.patient.delta = 0.9895"])
        self.assertEqual(xlabel, "debt ceiling (fiscal.debt_cap)")  # the meaning the program's manifest gives
        self.assertEqual((title, notes), ("Pillar-I (ZUS) deficit in 2050, 2011 reform", []))
        agg = read_csv(os.path.join(self.out, "sweep_aggregates.csv"))
        col = agg[0].index("pillar1_deficit_to_output")
        for line, delta in enumerate(["0.98", "0.9895"]):
            for i, cap in enumerate(xs):
                row, = [r for r in agg[1:] if r[1:5] == [cap, delta, "reform_2011", "2050"]]
                self.assertEqual(ys[line][i], float(row[col]))
        # A welfare comparison: the year is a birth year; without --scenario, reform_1999 is drawn.
        self.assertEqual(sweep.plot_series(self.out, "reform_2013_vs_1999", 1990)[3],
                         "Welfare change, 2013 reform vs 1999 reform, cohort born in 1990")
        self.assertIn("1999 reform", sweep.plot_series(self.out, "capital", 2000)[3])

        r = self.f.tool("plot", "out", "--var", "pillar1_deficit_to_output", "--year", "2050",
                        "--scenario", "reform_2011")
        self.assertEqual(r.returncode, 0, r.stderr)
        base = os.path.join(self.out, "sweep_pillar1_deficit_to_output_2050_reform_2011")
        with open(base + ".png", "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE)
        svg = read(base + ".svg")
        for text in ("Pillar-I (ZUS) deficit in 2050, 2011 reform", "debt ceiling (fiscal.debt_cap)",
                     "household.patient.delta = 0.9895", "% of output"):
            self.assertIn(text, svg)
        # Drawn in %: the deficit of the first point, 100 times its share.
        script = sweep.plot_script("b", xs, legend, ys, title, xlabel, "pillar1_deficit_to_output", notes)
        self.assertIn(f"0.45 {100 * ys[0][0]!r} {100 * ys[1][0]!r}", script)

    def test_chart_without_gnuplot_and_bad_requests(self):
        before = sorted(os.listdir(self.out))
        r = self.f.tool("plot", "out", "--var", "capital", "--year", "2050", GNUPLOT="gnuplot-that-is-not-installed")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout.count("\n"), 1)
        self.assertIn("chart skipped", r.stdout)
        cases = {
            "no such column": (["--var", "kapital", "--year", "2050"], "--var kapital: no such column"),
            "a year outside the paths": (["--var", "capital", "--year", "2400"], "no year 2400"),
            "a birth year outside the cohorts": (["--var", "reform_2011_vs_1999", "--year", "1800"],
                                                 "no birth year 1800"),
            "no such scenario": (["--var", "capital", "--year", "2050", "--scenario", "reform_2040"],
                                 "--scenario reform_2040: not a scenario"),
            "a third axis that is not there": (["--var", "capital", "--year", "2050", "--at", "solver.tol=1"],
                                               "not an axis"),
        }
        for name, (args, needle) in cases.items():
            with self.subTest(name):
                r = self.f.tool("plot", "out", *args)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn(needle, r.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), before)


class Resume(unittest.TestCase):
    def test_failed_points_alone_run_again(self):
        f = Folder(self.addCleanup)
        r = f.tool("run", "sweep.toml", "--out", "out", FAKE_STUDY_FAIL="0.65")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("2 of 4 points failed (points 3,4)", r.stderr)
        out = os.path.join(f.dir, "out")
        message = "olg_pensions: reform_2011: the transition stopped at its iteration cap (20000 iterations)"
        self.assertEqual(read_csv(os.path.join(out, "sweep_failures.csv")), [
            ["point", "fiscal.debt_cap", "household.patient.delta", "exit_status", "message"],
            ["3", "0.65", "0.98", "1", message], ["4", "0.65", "0.9895", "1", message]])
        self.assertEqual({row[0] for row in read_csv(os.path.join(out, "sweep_aggregates.csv"))[1:]}, {"1", "2"})
        self.assertEqual(f.called_points(), [1, 2, 3, 4])  # a failing point stops no other

        r = f.tool("run", "sweep.toml", "--out", "out")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(f.called_points(), [1, 2, 3, 3, 4, 4])
        self.assertEqual(len(read_csv(os.path.join(out, "sweep_aggregates.csv"))), 1 + 4 * 4 * 381)
        self.assertEqual(len(read_csv(os.path.join(out, "sweep_failures.csv"))), 1)

        # A point folder removed by hand: the job log forgets it, and only that point runs again.
        shutil.rmtree(os.path.join(out, "points", "2"))
        r = f.tool("run", "sweep.toml", "--out", "out")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(f.called_points(), [1, 2, 2, 3, 3, 4, 4])
        self.assertEqual(len(read_csv(os.path.join(out, "sweep_aggregates.csv"))), 1 + 4 * 4 * 381)

    def test_through_an_sshloginfile(self):
        # ":" is this machine in GNU parallel's list of machines; the command is the one ssh would get.
        for per_point in (False, True):
            f = Folder(self.addCleanup)
            f.write("machines.txt", ":\n")
            r = f.tool("run", "sweep.toml", "--out", "out dir", "--sshloginfile", "machines.txt",
                       *(["--process-per-point"] if per_point else []))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("on the machines of machines.txt", r.stdout)
            self.assertEqual(f.called_points(), [1, 2, 3, 4])
            self.assertEqual(finished_points(os.path.join(f.dir, "out dir")), {1, 2, 3, 4})
            if per_point:
                self.assertEqual(finished_in(os.path.join(f.dir, "out dir", "joblog")), {1, 2, 3, 4})

    def test_a_line_of_the_chart_is_one_process_in_the_order_of_its_axis(self):
        # Two lines (the second axis) of two points each: one batch per line, along the first
        # axis, each point's files its own; one job splits nothing, four split each line.
        for jobs, expected in (("2", [[1, 3], [2, 4]]), ("1", [[1, 3], [2, 4]]), ("4", [[1], [3], [2], [4]])):
            f = Folder(self.addCleanup)
            r = f.tool("run", "sweep.toml", "--out", "out", "--jobs", jobs)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(os.path.join(f.log, "batches.jsonl"), encoding="utf-8") as log:
                ran = [[int(os.path.basename(o)) for o in json.loads(line)] for line in log]
            self.assertEqual(sorted(ran), sorted(expected))
            for k in range(1, 5):
                folder = os.path.join(f.dir, "out", "points", str(k))
                self.assertIn(f"points/{k}", read(os.path.join(folder, "stdout.txt")))
                self.assertEqual(read(os.path.join(folder, "exit_status")), "0\n")
                self.assertFalse(os.path.exists(os.path.join(folder, "batch.jsonl")))

    def test_interrupted_sweep_completes_what_is_missing(self):
        f = Folder(self.addCleanup, "[[axis]]\nkey = \"fiscal.debt_cap\"\nvalues = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]\n")
        out = os.path.join(f.dir, "out")
        proc = subprocess.Popen([sys.executable, SWEEP, "run", "sweep.toml", "--out", "out", "--jobs", "1"],
                                cwd=f.dir, env=f.env(FAKE_STUDY_SLEEP="0.5"), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        deadline = time.monotonic() + 60
        while len(finished_points(out)) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        os.killpg(proc.pid, signal.SIGINT)  # Ctrl-C: the whole process group
        stdout, stderr = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 130, stdout + stderr)
        self.assertIn("interrupted", stderr)
        finished = finished_points(out)
        self.assertGreaterEqual(len(finished), 2)
        self.assertLess(len(finished), 6)
        failures = read_csv(os.path.join(out, "sweep_failures.csv"))
        self.assertEqual(sorted(int(row[0]) for row in failures[1:]), sorted(set(range(1, 7)) - finished))

        before = len(f.calls())
        r = f.tool("run", "sweep.toml", "--out", "out")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        second = [int(os.path.basename(c[c.index("--out") + 1])) for c in f.calls()[before:]]
        self.assertEqual(sorted(second), sorted(set(range(1, 7)) - finished))  # what was missing, only that
        self.assertEqual({row[0] for row in read_csv(os.path.join(out, "sweep_aggregates.csv"))[1:]},
                         {str(k) for k in range(1, 7)})


def finished_points(out):
    """The points whose folder records that they finished with exit status 0."""
    done = set()
    for k in os.listdir(os.path.join(out, "points")) if os.path.isdir(os.path.join(out, "points")) else []:
        try:
            if read(os.path.join(out, "points", k, "exit_status")) == "0\n":
                done.add(int(k))
        except OSError:
            pass
    return done


def finished_in(joblog):
    """The points GNU parallel's job log records as finished with exit status 0."""
    try:
        with open(joblog) as f:
            rows = [line.split("\t") for line in f][1:]
    except FileNotFoundError:
        return set()
    return {int(r[0]) for r in rows if len(r) > 7 and r[6] == "0" and r[7] == "0"}


class Slurm(unittest.TestCase):
    def test_task_k_runs_point_k(self):
        f = Folder(self.addCleanup)
        r = f.tool("slurm", "sweep.toml", "--out", "cluster")
        self.assertEqual(r.returncode, 0, r.stderr)
        script = os.path.join(f.dir, "cluster", "sweep.sbatch")
        self.assertIn(f"sbatch {script}", r.stdout)
        self.assertIn("collect", r.stdout)
        text = read(script)
        self.assertIn("#SBATCH --array=1-4\n", text)
        self.assertEqual(subprocess.run(["bash", "-n", script]).returncode, 0)
        self.assertEqual(f.calls(), [])  # writing the script runs nothing
        for k in (3, 1, 4, 2):
            env = f.env(SLURM_ARRAY_TASK_ID=str(k))
            subprocess.run(["bash", script], env=env, check=True, stdin=subprocess.DEVNULL)
            with open(os.path.join(f.dir, "cluster", "points", str(k), "args.json")) as a:
                self.assertEqual(f.calls()[-1], json.load(a)["argv"][1:], f"task {k}")
        r = subprocess.run(["bash", script], env=f.env(SLURM_ARRAY_TASK_ID="5"), capture_output=True, text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn("no point 5", r.stderr)
        # Offsets the shell's arithmetic would wrap (2^64 is 0) are refused, not read as another point.
        for task, offset in (("1", "18446744073709551616"), ("18446744073709551617", "0"), ("1", "99999999")):
            r = subprocess.run(["bash", script], env=f.env(SLURM_ARRAY_TASK_ID=task, SWEEP_OFFSET=offset),
                               capture_output=True, text=True, stdin=subprocess.DEVNULL)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn("out of range (this sweep has 4 points)", r.stderr)
        # A second slice of a large array: task 1 with SWEEP_OFFSET=2 runs point 3.
        subprocess.run(["bash", script], env=f.env(SLURM_ARRAY_TASK_ID="1", SWEEP_OFFSET="2"), check=True)
        self.assertEqual(f.calls()[-1][-1], os.path.join(f.dir, "cluster", "points", "3"))
        # Collected, the cluster's points give the same tables as a sweep run here.
        self.assertEqual(f.tool("collect", "cluster").returncode, 0)
        self.assertEqual(f.tool("run", "sweep.toml", "--out", "here").returncode, 0)
        for name in ("points.csv", "sweep_aggregates.csv", "sweep_welfare.csv", "sweep_failures.csv"):
            self.assertEqual(read(os.path.join(f.dir, "cluster", name)), read(os.path.join(f.dir, "here", name)),
                             name)


    def test_a_task_runs_a_batch_of_one_line(self):
        # Two points a task: the lines of the chart (the second axis), [1, 3] and [2, 4].
        f = Folder(self.addCleanup)
        r = f.tool("slurm", "sweep.toml", "--out", "cluster", "--points-per-task", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("in 2 array tasks of at most 2 points", r.stdout)
        script = os.path.join(f.dir, "cluster", "sweep.sbatch")
        text = read(script)
        self.assertIn("#SBATCH --array=1-2\n", text)
        self.assertIn("  1) ids=1,3 ;;\n", text)
        self.assertEqual(subprocess.run(["bash", "-n", script]).returncode, 0)
        for k in ("2", "1", "1"):  # task 1 again: its points finished, nothing runs
            subprocess.run(["bash", script], env=f.env(SLURM_ARRAY_TASK_ID=k), check=True, stdin=subprocess.DEVNULL)
        self.assertEqual(f.called_points(), [1, 2, 3, 4])
        with open(os.path.join(f.log, "batches.jsonl"), encoding="utf-8") as log:
            ran = [[int(os.path.basename(o)) for o in json.loads(line)] for line in log]
        self.assertEqual(ran, [[2, 4], [1, 3]])
        r = subprocess.run(["bash", script], env=f.env(SLURM_ARRAY_TASK_ID="3"), capture_output=True, text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn("no batch 3", r.stderr)
        self.assertEqual(f.tool("collect", "cluster").returncode, 0)
        self.assertEqual(f.tool("run", "sweep.toml", "--out", "here").returncode, 0)
        for name in ("sweep_aggregates.csv", "sweep_welfare.csv", "sweep_failures.csv"):
            self.assertEqual(read(os.path.join(f.dir, "cluster", name)), read(os.path.join(f.dir, "here", name)),
                             name)
        r = f.tool("slurm", "sweep.toml", "--out", "c2", "--points-per-task", "0")
        self.assertEqual(r.returncode, 2)
        self.assertIn("--points-per-task: at least 1", r.stderr)

    def test_the_example_in_readme(self):
        f = Folder(self.addCleanup)
        example = os.path.join(ROOT, "examples", "sweeps", "debt_ceiling.toml")
        r = f.tool("slurm", example, "--out", "cluster")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("#SBATCH --array=1-12\n", read(os.path.join(f.dir, "cluster", "sweep.sbatch")))
        with open(os.path.join(f.dir, "cluster", "points", "12", "args.json")) as a:
            self.assertEqual(json.load(a)["argv"][1:], [
                "--financing", "debt", "--data", os.path.join(ROOT, "data"), "--household", "impatient",
                "--set", "fiscal.debt_cap=0.55", "--no-charts", "--out", os.path.join(f.dir, "cluster", "points", "12")])


class ShellMetacharacters(unittest.TestCase):
    def test_values_reach_the_program_whole_and_run_nothing(self):
        f = Folder(self.addCleanup, "")
        canary = os.path.join(f.dir, "pwned")
        hostile = ["0.5; touch {c}", "$(touch {c})", "`touch {c}`", "x' ; touch {c} ; '", "\"; touch {c}; \"",
                   "0.5\ntouch {c}", "{{}} {{1}} {{#}} && touch {c}", "0.5 | tee {c}"]
        hostile = [h.format(c=canary) for h in hostile]
        values = [0.5] + hostile
        sweep = load_sweep_module()
        f.write("sweep.toml", "[[axis]]\nkey = \"fiscal.debt_cap\"\nvalues = [0.5, "
                + ", ".join(json.dumps(h) for h in hostile) + "]\n")
        # The folder's own name is no command either, for a shell or for parallel's
        # replacement strings ({} and the Perl of {= ... =}).
        out = "out dir; $(touch pwned) 'x' {} {= `touch pwned` =} {1}"
        r = f.tool("run", "sweep.toml", "--out", out)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn(f"{len(hostile)} of {len(values)} points failed", r.stderr)
        r = f.tool("slurm", "sweep.toml", "--out", "cluster")
        self.assertEqual(r.returncode, 0, r.stderr)
        script = os.path.join(f.dir, "cluster", "sweep.sbatch")
        self.assertEqual(subprocess.run(["bash", "-n", script]).returncode, 0)
        for k in range(1, len(values) + 1):
            subprocess.run(["bash", script], env=f.env(SLURM_ARRAY_TASK_ID=str(k)), stdin=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        # An offset that is not a whole number runs no point and no command.
        r = subprocess.run(["bash", script], env=f.env(SLURM_ARRAY_TASK_ID="1", SWEEP_OFFSET="a[$(touch pwned)]"),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn("must be whole numbers", r.stderr)
        self.assertFalse(os.path.exists(canary))
        self.assertEqual(sorted(os.listdir(f.dir)), sorted(["base.toml", "cluster", "log", out, "sweep.toml"]))
        calls = f.calls()
        self.assertEqual(len(calls), 2 * len(values))
        for call in calls:
            pid = int(os.path.basename(call[-1]))
            self.assertEqual(call[:2], ["--set", call[1]])
            key, _, text = call[1].partition("=")
            self.assertEqual((key, tomllib.loads(f"v = {text}")["v"]), ("fiscal.debt_cap", values[pid - 1]))
        failures = read_csv(os.path.join(f.dir, out, "sweep_failures.csv"))
        self.assertEqual([row[1] for row in failures[1:]], hostile)
        for row in failures[1:]:
            self.assertEqual(row[2], "1")
            self.assertRegex(row[3], r"^olg_pensions: --set fiscal.debt_cap: .* is not a number$")


class BadInput(unittest.TestCase):
    def test_bad_sweep_files(self):
        axis = "[[axis]]\nkey = \"fiscal.debt_cap\"\nvalues = [0.5]\n"
        cases = {
            "not TOML": ("[[axis]\nkey = 1\n", "not a TOML file"),
            "no axis": ("base = \"base.toml\"\n", "at least one [[axis]]"),
            "an unknown top-level key": ("bsae = \"base.toml\"\n" + axis, "unknown key 'bsae'"),
            "an unknown axis key": ("[[axis]]\nkey = \"fiscal.debt_cap\"\nvalue = [0.5]\n", "unknown key 'value'"),
            "no values": ("[[axis]]\nkey = \"fiscal.debt_cap\"\nvalues = []\n", "at least one value"),
            "a value twice": ("[[axis]]\nkey = \"fiscal.debt_cap\"\nvalues = [0.5, 0.5]\n", "appears twice"),
            "a value twice as another number": ("[[axis]]\nkey = \"fiscal.debt_cap\"\nvalues = [0, 0.0]\n",
                                                "0.0 appears twice (it equals 0)"),
            "zero and minus zero": ("[[axis]]\nkey = \"fiscal.debt_cap\"\nvalues = [0.0, -0.0]\n",
                                    "-0.0 appears twice (it equals 0.0)"),
            "a grid too large to run unconfirmed": (
                "[[axis]]\nkey = \"fiscal.debt_cap\"\nvalues = [" + ", ".join(str(k) for k in range(200)) + "]\n"
                "[[axis]]\nkey = \"household.patient.delta\"\nvalues = [" + ", ".join(str(k) for k in range(200))
                + "]\n", "the grid has 40000 points, more than 10000: confirm with --points 40000"),
            "a grid too large to run at all": (
                "".join("[[axis]]\nkey = \"a.k%d\"\nvalues = [" % a + ", ".join(str(k) for k in range(100)) + "]\n"
                        for a in range(5)), "the grid has 10000000000 points, more than 1000000"),
            "a list as a value": ("[[axis]]\nkey = \"fiscal.debt_cap\"\nvalues = [[0.5]]\n", "is not a number"),
            "a key without a group": ("[[axis]]\nkey = \"debt_cap\"\nvalues = [0.5]\n", "not a dotted"),
            "a key with a space": ("[[axis]]\nkey = \"fiscal.debt cap\"\nvalues = [0.5]\n", "not a dotted"),
            "the same axis twice": (axis + axis, "a second axis with the same key"),
            "a household that is not one": ("household = \"lazy\"\n" + axis, "'lazy' is not one of patient"),
            "a financing axis value that is not one": (
                "[[axis]]\nkey = \"financing\"\nvalues = [\"debt\", \"bonds\"]\n", "'bonds' is not one of debt"),
            "household both fixed and an axis": (
                "household = \"patient\"\n[[axis]]\nkey = \"household\"\nvalues = [\"patient\"]\n",
                "also set at the top"),
            "a missing base file": ("base = \"nothere.toml\"\n" + axis, "no file"),
            "a missing data folder": ("[[axis]]\nkey = \"data\"\nvalues = [\"nothere\"]\n", "no folder"),
        }
        f = Folder(self.addCleanup)
        for name, (text, needle) in cases.items():
            with self.subTest(name):
                f.write("bad.toml", text)
                for command in ("run", "slurm"):
                    r = f.tool(command, "bad.toml", "--out", "out")
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                    self.assertTrue(r.stderr.startswith("sweep: bad.toml: "), r.stderr)
                    self.assertIn(needle, r.stderr)
                    self.assertFalse(os.path.exists(os.path.join(f.dir, "out")))
        self.assertEqual(f.calls(), [])

    def test_a_table_edited_after_its_run_is_not_merged(self):
        f = Folder(self.addCleanup)
        self.assertEqual(f.tool("run", "sweep.toml", "--out", "out").returncode, 0)
        with open(os.path.join(f.dir, "out", "points", "3", "aggregates.csv"), "a", encoding="utf-8") as a:
            a.write("baseline,2380" + ",1" * 14 + "\n")
        r = f.tool("collect", "out")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("1 of 4 points failed (points 3)", r.stderr)
        failures = read_csv(os.path.join(f.dir, "out", "sweep_failures.csv"))
        self.assertEqual([row[0] for row in failures[1:]], ["3"])
        self.assertIn("aggregates.csv differs from the digest in its manifest.json", failures[1][-1])
        self.assertNotIn("3", {row[0] for row in read_csv(os.path.join(f.dir, "out", "sweep_aggregates.csv"))[1:]})

    def test_a_folder_holding_another_sweep_and_a_missing_program(self):
        f = Folder(self.addCleanup)
        self.assertEqual(f.tool("slurm", "sweep.toml", "--out", "out").returncode, 0)
        f.write("other.toml", GRID.replace("0.65", "0.75"))
        r = f.tool("run", "other.toml", "--out", "out")
        self.assertEqual(r.returncode, 2)
        self.assertIn("holds another sweep", r.stderr)
        r = f.tool("run", "sweep.toml", "--out", "out2", "--program", os.path.join(f.dir, "no_program"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("no_program not found", r.stderr)
        r = f.tool("collect", f.dir)
        self.assertEqual(r.returncode, 2)
        self.assertIn("is . a sweep folder", r.stderr)
        self.assertEqual(f.calls(), [])


class Verify(unittest.TestCase):
    """collect merges a point only when it can show it is this sweep's point, as it ran."""

    @classmethod
    def setUpClass(cls):
        cls.f = Folder(cls.addClassCleanup)
        assert cls.f.tool("run", "sweep.toml", "--out", "out").returncode == 0

    def copy(self):
        out = tempfile.mkdtemp(prefix="sweep_verify_", dir=self.f.dir)
        shutil.rmtree(out)
        shutil.copytree(os.path.join(self.f.dir, "out"), out)
        return out

    def test_tampered_points_are_not_merged(self):
        def manifest(edit):
            def change(folder):
                path = os.path.join(folder, "manifest.json")
                with open(path) as m:
                    record = json.load(m)
                edit(record)
                with open(path, "w") as m:
                    json.dump(record, m)
            return change

        def write(name, text):
            def change(folder):
                with open(os.path.join(folder, name), "w") as w:
                    w.write(text)
            return change

        def unlisted(name):
            return manifest(lambda r: r.update(output_files=[x for x in r["output_files"]
                                                             if not x["file"].endswith(name)]))
        cases = {
            "no manifest": (lambda d: os.remove(os.path.join(d, "manifest.json")), "no manifest.json"),
            "a garbage manifest": (write("manifest.json", "\x00garbage{"), "cannot be read as JSON"),
            "an empty manifest": (write("manifest.json", "{}"), "records a run that failed"),
            "a manifest of a failed run": (manifest(lambda r: r.update(exit_status=1)), "records a run that failed"),
            "aggregates.csv not listed": (unlisted("aggregates.csv"), "lists no digest of aggregates.csv"),
            "welfare.csv not listed": (unlisted("welfare.csv"), "lists no digest of welfare.csv"),
            "a table edited": (lambda d: open(os.path.join(d, "welfare.csv"), "a").write("2281,1,1,1\n"),
                               "welfare.csv differs from the digest"),
            "run with another configuration": (write("sweep_configuration", "0" * 64 + "\n"),
                                               "ran with another configuration of the sweep"),
            "no record of its configuration": (lambda d: os.remove(os.path.join(d, "sweep_configuration")),
                                               "ran with an unrecorded configuration"),
        }
        for name, (change, needle) in cases.items():
            with self.subTest(name):
                out = self.copy()
                change(os.path.join(out, "points", "3"))
                r = self.f.tool("collect", out)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("collected 3 of 4 points", r.stdout)
                failures = read_csv(os.path.join(out, "sweep_failures.csv"))
                self.assertEqual([row[0] for row in failures[1:]], ["3"])
                self.assertIn(needle, failures[1][-1])
                self.assertEqual({row[0] for row in read_csv(os.path.join(out, "sweep_aggregates.csv"))[1:]},
                                 {"1", "2", "4"})

    def test_a_point_id_is_a_number(self):
        outside = os.path.join(self.f.dir, "outside")
        shutil.copytree(os.path.join(self.f.dir, "out", "points", "1"), outside)
        for bad in ("../../../outside", "-1", "1.0", " 2", "\u0662", "3"):
            with self.subTest(bad):
                out = self.copy()
                path = os.path.join(out, "points.csv")
                lines = read(path).split("\n")
                lines[2] = bad + lines[2][1:] if bad != "3" else "3" + lines[2][1:]  # line 3: point 2
                with open(path, "w") as w:
                    w.write("\n".join(lines))
                r = self.f.tool("collect", out)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn("points.csv: line 3: ", r.stderr)
                self.assertIn("is not point 2" if bad == "3" else "is not a point number", r.stderr)
        r = subprocess.run([sys.executable, SWEEP, "run-point", "../../outside"], capture_output=True, text=True,
                           env=dict(self.f.env(), SWEEP_DIR=os.path.join(self.f.dir, "out")))
        self.assertEqual(r.returncode, 2)
        self.assertIn("is not a point number", r.stderr)

    def test_a_changed_configuration_is_not_resumed(self):
        f = Folder(self.addCleanup)
        self.assertEqual(f.tool("run", "sweep.toml", "--out", "out").returncode, 0)
        shutil.rmtree(os.path.join(f.dir, "out", "points", "2"))
        calls = len(f.calls())
        f.write("base.toml", "# edited after the sweep ran\n")
        r = f.tool("run", "sweep.toml", "--out", "out")
        self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertIn("the sweep's configuration changed since its points ran: base.toml", r.stderr)
        self.assertIn("remove that folder to run every point again", r.stderr)
        self.assertEqual(len(f.calls()), calls)
        # The configuration as it was: the missing point runs, and only it.
        f.write("base.toml", "# the study's own settings\n")
        r = f.tool("run", "sweep.toml", "--out", "out")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(f.called_points(), [1, 2, 2, 3, 4])

    def test_a_sweep_holds_its_folder(self):
        out = self.copy()
        with open(os.path.join(out, "sweep.lock"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            held.write("4242\n")
            held.flush()
            for command in (["run", "sweep.toml", "--out", out], ["collect", out], ["slurm", "sweep.toml", "--out", out]):
                with self.subTest(command[0]):
                    r = self.f.tool(*command)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                    self.assertIn("another sweep is running into this folder (process 4242)", r.stderr)
        os.remove(os.path.join(out, "sweep.lock"))
        os.symlink(os.path.join(self.f.dir, "victim"), os.path.join(out, "sweep.lock"))
        r = self.f.tool("collect", out)
        self.assertEqual(r.returncode, 2)
        self.assertIn("sweep.lock: cannot be the sweep's lock: a symbolic link", r.stderr)
        self.assertFalse(os.path.lexists(os.path.join(self.f.dir, "victim")))


class Stop(unittest.TestCase):
    def test_a_stopped_sweep_ends_parallel_and_its_points(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(sig.name):
                f = Folder(self.addCleanup, "[[axis]]\nkey = \"fiscal.debt_cap\"\nvalues = [0.1, 0.2, 0.3, 0.4]\n")
                out = os.path.join(f.dir, "out")
                proc = subprocess.Popen([sys.executable, SWEEP, "run", "sweep.toml", "--out", "out", "--jobs", "2"],
                                        cwd=f.dir, env=f.env(FAKE_STUDY_SLEEP="30"), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                deadline = time.monotonic() + 60
                while len(f.calls()) < 2 and time.monotonic() < deadline:
                    time.sleep(0.05)
                proc.send_signal(sig)  # to the tool alone
                stdout, stderr = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 128 + sig, stdout + stderr)
                self.assertEqual(sweep_processes(out), [])
                self.assertEqual(len(f.calls()), 2)  # no point started after the signal
                self.assertIn("4 of 4 points did not finish", stderr)  # 2 stopped, 2 never started
                # The lock went with them: the same sweep runs again at once.
                r = f.tool("run", "sweep.toml", "--out", "out")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


def sweep_processes(out):
    """The processes whose command line names the sweep folder out."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as c:
                if os.fsencode(out) in c.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class ChartText(unittest.TestCase):
    def test_commands_in_values_and_folder_run_nothing(self):
        f = Folder(self.addCleanup, "")
        marker = os.path.join(f.dir, "pwned")
        payloads = ["`touch $PWNED`", "$(touch $PWNED)", 'system(\"touch $PWNED\")', "it's @GPVAL_PWD 50%"]
        values = ", ".join(json.dumps(p) for p in payloads)
        sweeps = {"the first axis: tic labels": f"[[axis]]\nkey = \"run.name\"\nvalues = [{values}]\n",
                  "the second axis: the legend": "[[axis]]\nkey = \"fiscal.debt_cap\"\nvalues = [0.45, 0.55]\n"
                                                 f"[[axis]]\nkey = \"run.name\"\nvalues = [{values}]\n"}
        for n, (name, text) in enumerate(sweeps.items()):
            with self.subTest(name):
                f.write("sweep.toml", text)
                out = f"out{n} `touch $PWNED` $(touch $PWNED)"
                self.assertEqual(f.tool("run", "sweep.toml", "--out", out).returncode, 0)
                r = f.tool("plot", out, "--var", "capital", "--year", "2050", PWNED=marker)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertFalse(os.path.exists(marker))
                with open(os.path.join(f.dir, out, "sweep_capital_2050.svg"), encoding="utf-8") as svg:
                    text = svg.read()
                self.assertIn("touch $PWNED", text)
                self.assertIn("50%", text)


class EndToEnd(unittest.TestCase):
    """Two points of fiscal.debt_cap with the real program on the default data."""

    def test_two_debt_ceilings(self):
        program = real_program()
        d = tempfile.mkdtemp(prefix="sweep_e2e_")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        with open(os.path.join(d, "sweep.toml"), "w") as f:
            f.write(f"data = {json.dumps(os.path.join(ROOT, 'data'))}\n"
                    "[[axis]]\nkey = \"fiscal.debt_cap\"\nvalues = [0.45, 0.55]\n")
        r = subprocess.run([sys.executable, SWEEP, "run", "sweep.toml", "--out", "out", "--jobs", "2",
                            "--program", program], cwd=d, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           timeout=1200)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        out = os.path.join(d, "out")
        agg = read_csv(os.path.join(out, "sweep_aggregates.csv"))
        wel = read_csv(os.path.join(out, "sweep_welfare.csv"))
        self.assertEqual(",".join(agg[0][:2 + len(AGG_HEADER.split(","))]), "point,fiscal.debt_cap," + AGG_HEADER)
        self.assertEqual(wel[0][:2 + 4], ["point", "fiscal.debt_cap"] + WEL_HEADER.split(","))
        for pid in ("1", "2"):
            rows = [row for row in agg[1:] if row[0] == pid]
            self.assertEqual(len(rows) % 381, 0)
            self.assertEqual([row[2] for row in rows[:4 * 381:381]],
                             ["baseline", "reform_1999", "reform_2011", "reform_2013"])
            self.assertEqual(len([row for row in wel[1:] if row[0] == pid]), 381)
        # The ceiling reached the program: the two points differ.
        self.assertNotEqual([row[3:] for row in agg[1:] if row[0] == "1"],
                            [row[3:] for row in agg[1:] if row[0] == "2"])
        # Point 1 is one run of the program with the same key.
        single = os.path.join(d, "single")
        s = subprocess.run([program, "--data", os.path.join(ROOT, "data"), "--set", "fiscal.debt_cap=0.45",
                            "--out", single, "--quiet"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=600)
        self.assertEqual(s.returncode, 0, s.stderr)
        self.assertEqual([row[2:] for row in agg[1:] if row[0] == "1"],
                         read_csv(os.path.join(single, "aggregates.csv"))[1:])
        self.assertEqual([row[2:] for row in wel[1:] if row[0] == "1"],
                         read_csv(os.path.join(single, "welfare.csv"))[1:])


class ReformLever(unittest.TestCase):
    """A sweep over a reform's lever: each point is the study with that value written in its file."""

    def test_points_are_the_separate_studies(self):
        program = real_program()
        d = tempfile.mkdtemp(prefix="sweep_lever_")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        reform = ("[run]\nscenarios = [\"p1\"]\n[[reform]]\nname = \"p1\"\nyear = 2030\nbase = \"reform_2013\"\n")
        with open(os.path.join(d, "study.toml"), "w") as f:
            f.write(reform)
        with open(os.path.join(d, "sweep.toml"), "w") as f:
            f.write(f"data = {json.dumps(os.path.join(ROOT, 'data'))}\nbase = \"study.toml\"\n"
                    "[[axis]]\nkey = \"reform.p1.pillar1_contribution\"\nvalues = [0.1322, 0.1422]\n")
        r = subprocess.run([sys.executable, SWEEP, "run", "sweep.toml", "--out", "out", "--jobs", "2",
                            "--program", program], cwd=d, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           timeout=1200)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        agg = read_csv(os.path.join(d, "out", "sweep_aggregates.csv"))
        wel = read_csv(os.path.join(d, "out", "sweep_welfare.csv"))
        for pid, value in (("1", "0.1322"), ("2", "0.1422")):
            single = os.path.join(d, "single" + pid)
            with open(os.path.join(d, f"study{pid}.toml"), "w") as f:
                f.write(reform + f"pillar1_contribution = {value}\n")
            s = subprocess.run([program, "--config", os.path.join(d, f"study{pid}.toml"), "--data",
                                os.path.join(ROOT, "data"), "--out", single, "--quiet"], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=600)
            self.assertEqual(s.returncode, 0, s.stderr)
            self.assertEqual([row[2:] for row in agg[1:] if row[0] == pid],
                             read_csv(os.path.join(single, "aggregates.csv"))[1:])
            self.assertEqual([row[2:] for row in wel[1:] if row[0] == pid],
                             read_csv(os.path.join(single, "welfare.csv"))[1:])
        # The lever reached the program: the points differ from 2030 on.
        self.assertNotEqual([row[3:] for row in agg[1:] if row[0] == "1"],
                            [row[3:] for row in agg[1:] if row[0] == "2"])


def real_program():
    return os.path.abspath(os.environ.get("OLG_PROGRAM") or os.path.join(ROOT, "build-release", "olg_pensions"))


def has_study_command_line(program):
    """Whether the program takes --out: its --help exits 0 and names it."""
    try:
        r = subprocess.run([program, "--help"], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return r.returncode == 0 and "--out" in r.stdout


if __name__ == "__main__":
    needed([("parallel", "parallel")])
    if "--end-to-end" in sys.argv:
        sys.argv.remove("--end-to-end")
        if not has_study_command_line(real_program()):
            print(f"SKIP: {real_program()} has no study command line (its --help does not name --out)",
                  file=sys.stderr)
            sys.exit(77)
        unittest.main(verbosity=2, defaultTest=["EndToEnd", "ReformLever"])
    needed([("gnuplot", "gnuplot-nox")])
    names = [n for n in ("Grid", "Resume", "Slurm", "ShellMetacharacters", "BadInput", "Verify", "Stop", "ChartText")]
    unittest.main(verbosity=2, defaultTest=names)
