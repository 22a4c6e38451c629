#!/usr/bin/env python3
"""tools/run_all with a stand-in program: four variants, two at a time, failures reported.

Exit status 77 (skipped) when gnuplot is missing outside CI; in CI a missing
gnuplot is a failure.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_needed import needed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RUN_ALL = os.path.join(ROOT, "tools", "run_all")
FAKE = os.path.join(HERE, "fake_olg_program.sh")
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "results_small.csv")
VARIANTS = ["hh0_fin0", "hh0_fin1", "hh1_fin0", "hh1_fin1"]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class RunAll(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="run_all_test_")
        self.log = tempfile.mkdtemp(prefix="run_all_log_")
        for d in (self.out, self.log):
            self.addCleanup(shutil.rmtree, d, ignore_errors=True)

    def run_all(self, **env):
        full = dict(os.environ, OLG_PROGRAM=FAKE, FAKE_OLG_FIXTURE=FIXTURE, FAKE_OLG_LOG=self.log)
        full.update(env)
        return subprocess.run([sys.executable, RUN_ALL, self.out], capture_output=True, text=True,
                              env=full, stdin=subprocess.DEVNULL, timeout=120)

    def concurrency(self):
        with open(os.path.join(self.log, "concurrency")) as f:
            return [int(x) for x in f.read().split()]

    def assert_png(self, path):
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE, path)

    def test_one_failing_variant_is_named_and_the_others_complete(self):
        r = self.run_all(FAKE_OLG_FAIL="0 1 0")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("failed variants: hh1_fin0", r.stderr)
        self.assertIn("non-finite capital", r.stderr)  # the program's own message
        for v in ("hh0_fin0", "hh0_fin1", "hh1_fin1"):
            self.assertNotIn(v, r.stderr)
            folder = os.path.join(self.out, v)
            self.assertTrue(os.path.isfile(os.path.join(folder, "results.csv")), v)
            for chart in ("chart_output", "chart_deficit", "chart_replacement"):
                self.assert_png(os.path.join(folder, chart + ".png"))
                self.assertTrue(os.path.isfile(os.path.join(folder, chart + ".svg")))
        self.assertFalse(os.path.exists(os.path.join(self.out, "hh1_fin0", "chart_output.png")))
        # Every variant ran, at most two at a time, and its wall time is reported.
        self.assertEqual(len(self.concurrency()), 4)
        self.assertLessEqual(max(self.concurrency()), 2)
        summary = [ln for ln in r.stdout.splitlines() if ln.split(" ")[0] in VARIANTS]
        self.assertEqual(len(summary), 4, r.stdout)
        for line in summary:
            self.assertRegex(line, r"\d+\.\d s")
        self.assertRegex(r.stdout, r"hh1_fin0 .*FAILED")
        # The overlay holds the three variants that completed.
        self.assert_png(os.path.join(self.out, "deficit_1999_variants.png"))
        with open(os.path.join(self.out, "deficit_1999_variants.svg"), encoding="utf-8") as f:
            svg = f.read()
        self.assertIn("impatient household, consumption tax", svg)
        self.assertNotIn("impatient household, public debt", svg)

    def test_all_variants_succeed(self):
        r = self.run_all()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertEqual(max(self.concurrency()), 2)  # the two-core machine is kept busy
        for v in VARIANTS:
            with open(os.path.join(self.out, v, "console.txt")) as f:
                self.assertIn("Krok pierwszy", f.read())
        self.assert_png(os.path.join(self.out, "deficit_1999_variants.png"))
        # A second run starts each variant from a fresh folder.
        stale = os.path.join(self.out, "hh0_fin0", "stale.txt")
        open(stale, "w").close()
        self.assertEqual(self.run_all(FAKE_OLG_LOG="").returncode, 0)
        self.assertFalse(os.path.exists(stale))

    def test_bad_results_table_fails_its_variant(self):
        truncated = os.path.join(self.log, "truncated.csv")
        with open(FIXTURE, "rb") as f, open(truncated, "wb") as g:
            g.write(f.read()[:5000])
        r = self.run_all(FAKE_OLG_FIXTURE=truncated, FAKE_OLG_LOG="")
        self.assertEqual(r.returncode, 1)
        self.assertIn("failed variants: hh0_fin0 (results.csv: not a results table: line 67", r.stderr)
        # Without gnuplot the table is still checked.
        r = self.run_all(FAKE_OLG_FIXTURE=truncated, FAKE_OLG_LOG="", GNUPLOT="no-gnuplot-here")
        self.assertEqual(r.returncode, 1)
        self.assertIn("charts skipped", r.stdout)
        self.assertIn("failed variants: hh0_fin0 (results.csv: not a results table", r.stderr)

    def test_missing_program(self):
        r = self.run_all(OLG_PROGRAM=os.path.join(self.log, "no_such_program"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("no_such_program", r.stderr)
        self.assertEqual(os.listdir(self.out), [])


if __name__ == "__main__":
    needed([("gnuplot", "gnuplot-nox")])
    unittest.main(verbosity=2)
