#!/usr/bin/env python3
"""tools/plot_demography: the population pyramid of each study and one dependency-ratio
chart over them, drawn from the program's tables; a variant name that would be a gnuplot
command is drawn as text; a bad table is refused in one line.

Exit status 77 (skipped) when gnuplot is missing outside CI.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_needed import needed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PLOT = os.path.join(ROOT, "tools", "plot_demography")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def study(folder, variant, scale):
    """A study folder in the program's format: population.csv, aggregates.csv (two
    scenarios, the old-age dependency column among others) and the manifest."""
    os.makedirs(folder)
    with open(os.path.join(folder, "population.csv"), "w") as f:
        f.write("year,age,population\n")
        for year in range(1999, 2380):
            for age in range(20, 100):
                f.write(f"{year},{age},{scale * (100 - age) * (1 + (year - 1999) / 1000)!r}\n")
    with open(os.path.join(folder, "aggregates.csv"), "w") as f:
        f.write("scenario,year,output,old_age_dependency\n")
        for scenario in ("baseline", "reform_1999"):
            for year in range(1999, 2380):
                f.write(f"{scenario},{year},1.0,{scale * 0.2 + (year - 1999) / 1000!r}\n")
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump({"demography": {"variant": variant}}, f)


class PlotDemography(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def run_tool(self, *args):
        return subprocess.run([sys.executable, PLOT, *args], capture_output=True, text=True, timeout=120)

    def test_one_pyramid_per_study_and_one_dependency_chart(self):
        marker = os.path.join(self.dir, "evaluated")
        a, b = os.path.join(self.dir, "a"), os.path.join(self.dir, "b")
        study(a, "low_fertility", 1.0)
        study(b, f"x' ; system 'touch {marker}' ; '", 1.5)
        charts = os.path.join(self.dir, "charts")
        r = self.run_tool("--chart-dir", charts, "--", a, b)
        self.assertEqual(r.returncode, 0, r.stderr)
        names = sorted(os.listdir(charts))
        self.assertEqual(names, sorted(f"{n}.{e}" for n in ("population_pyramid_1", "population_pyramid_2",
                                                            "dependency_ratio") for e in ("png", "svg")))
        for n in names:
            with open(os.path.join(charts, n), "rb") as f:
                data = f.read()
            self.assertTrue(data.startswith(PNG_SIGNATURE) if n.endswith(".png") else b"</svg>" in data[-64:], n)
        self.assertFalse(os.path.exists(marker), "a variant's name was evaluated by gnuplot")
        with open(os.path.join(charts, "dependency_ratio.svg"), encoding="utf-8") as f:
            self.assertIn("low_fertility", f.read())

    def test_a_bad_table_is_refused_in_one_line(self):
        a = os.path.join(self.dir, "a")
        study(a, "baseline", 1.0)
        with open(os.path.join(a, "population.csv"), "w") as f:
            f.write("year,age,population\n2020,20,abc\n")
        r = self.run_tool("--", a)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertIn("population.csv: not a study table: line 2: not year,age,population", r.stderr)


if __name__ == "__main__":
    needed([("gnuplot", "gnuplot-nox")])
    unittest.main()
