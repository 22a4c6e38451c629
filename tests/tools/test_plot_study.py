#!/usr/bin/env python3
"""Charts of a study's aggregates.csv and welfare.csv: drawn from the program's
format, refused on anything else, skipped in one line without gnuplot.

Exit status 77 (skipped) when gnuplot is missing outside CI; in CI a missing
gnuplot is a failure.
"""

import importlib.machinery
import importlib.util
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_needed import needed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PLOT = os.path.join(ROOT, "tools", "plot_study")
CHARTS = ["chart_welfare", "chart_capital", "chart_interest_rate", "chart_consumption_tax", "chart_public_debt",
          "chart_pillar1_deficit", "chart_pension_spending", "chart_pension_revenue", "chart_replacement_rate",
          "chart_implicit_debt", "chart_gdp", "chart_dependency"]
PER_SCENARIO = CHARTS[1:10]  # one line per scenario
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

COLUMNS = ["output", "capital", "effective_labour", "wage", "interest_rate", "consumption_tax_rate",
           "labour_tax_rate", "lump_sum_tax", "government_consumption", "public_debt_to_output",
           "pillar1_deficit_to_output", "pillar2_assets_to_output", "replacement_rate", "first_retirement_age",
           "pillar1_spending_to_output", "pillar1_revenue_to_output", "pillar2_contributions_to_output",
           "pillar2_benefits_to_output", "old_age_dependency", "system_dependency", "gdp_index", "gdp_growth",
           "consumption_per_person_index", "hours_worked", "benefit_ratio", "benefit_ratio_pillar1",
           "benefit_ratio_pillar2", "implicit_debt_to_output"]
OLD_COLUMNS = COLUMNS[:14]  # the tables of earlier versions
SCENARIOS = ["baseline", "reform_1999", "reform_2011", "reform_2013", "later"]
COMPARISONS = ["reform_1999_vs_baseline", "reform_2011_vs_1999", "reform_2013_vs_1999", "later_vs_1999"]


def load_plot_module():
    loader = importlib.machinery.SourceFileLoader("plot_study", PLOT)
    mod_spec = importlib.util.spec_from_loader("plot_study", loader)
    module = importlib.util.module_from_spec(mod_spec)
    loader.exec_module(module)
    return module


def aggregates_lines(scenarios=SCENARIOS, columns=COLUMNS):
    """An aggregates.csv in the program's format: 381 rows per scenario, numbers as %.17g."""
    lines = ["scenario,year," + ",".join(columns)]
    for s, name in enumerate(scenarios):
        for t in range(1, 382):
            values = [(k + 1) * (1.0 + 0.1 * s) + math.sin(t / 40.0) / (k + 2) for k in range(len(columns))]
            lines.append(f"{name},{1998 + t}," + ",".join("%.17g" % v for v in values))
    return lines


def welfare_lines(columns=COMPARISONS):
    lines = ["birth_year," + ",".join(columns)]
    for b in range(1900, 2281):
        lines.append(f"{b}," + ",".join("%.17g" % ((c + 1) * (b - 1990) / 50.0) for c in range(len(columns))))
    return lines


def join(lines):
    return ("\n".join(lines) + "\n").encode("utf-8")


class Study(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plot_study_test_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def write(self, aggregates=None, welfare=None):
        for name, data in (("aggregates.csv", aggregates), ("welfare.csv", welfare)):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data if data is not None else join(aggregates_lines() if name[0] == "a" else welfare_lines()))

    def run_tool(self, *args, env=None):
        return subprocess.run([sys.executable, PLOT, *args], capture_output=True, text=True, env=env,
                              stdin=subprocess.DEVNULL)

    def test_draws_the_charts_with_honest_labels(self):
        self.write()
        r = self.run_tool(self.dir, "--label", "patient household, public debt")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("chart_welfare.png", r.stdout)
        svg = {}
        for name in CHARTS:
            with open(os.path.join(self.dir, name + ".png"), "rb") as f:
                png = f.read()
            self.assertEqual(png[:8], PNG_SIGNATURE, name)
            self.assertEqual(struct.unpack(">II", png[16:24]), (1200, 700), name)
            with open(os.path.join(self.dir, name + ".svg"), encoding="utf-8") as f:
                svg[name] = f.read()
            self.assertIn("patient household, public debt", svg[name], name)
        for text in ("1999 reform vs no reform", "2011 reform vs 1999 reform", "2013 reform vs 1999 reform",
                     "later vs 1999 reform", "Birth year", "0 = no change"):
            self.assertIn(text, svg["chart_welfare"], text)
        for name in PER_SCENARIO:
            for text in ("No 1999 reform", "1999 reform", "2011 reform", "2013 reform", "later", "Year"):
                self.assertIn(text, svg[name], f"{name}: {text}")
        for name, texts in (("chart_pillar1_deficit", ("Pillar-I (ZUS) deficit", "% of output")),
                            ("chart_pension_spending", ("pension spending", "% of output")),
                            ("chart_gdp", ("% difference from no 1999 reform", "later")),
                            ("chart_dependency", ("65-99 per 100 aged 20-64", "Pensioners per 100 workers"))):
            for text in texts:
                self.assertIn(text, svg[name], f"{name}: {text}")

    def test_tables_of_earlier_versions_get_the_charts_of_their_columns(self):
        self.write(aggregates=join(aggregates_lines(columns=OLD_COLUMNS)))
        r = self.run_tool(self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.endswith(".png")),
                         sorted(c + ".png" for c in CHARTS[:5] + ["chart_pillar1_deficit", "chart_replacement_rate"]))

    def test_years_drawn_and_values_scaled(self):
        plot = load_plot_module()
        aggregates = plot.parse_aggregates(join(aggregates_lines()))
        welfare = plot.parse_welfare(join(welfare_lines()))
        self.assertEqual(aggregates[0], SCENARIOS)
        self.assertEqual(welfare[0], COMPARISONS)
        script, bases = plot.study_script(self.dir, aggregates, welfare)
        self.assertEqual([os.path.basename(b) for b in bases], CHARTS)
        blocks = [part.split("EOD\n")[0].splitlines() for part in script.split("$d << EOD\n")[1:]]
        self.assertEqual(len(blocks), len(CHARTS))
        # Welfare: every cohort 1900..2280, one value per comparison.
        self.assertEqual([row.split()[0] for row in blocks[0]], [str(b) for b in range(1900, 2281)])
        self.assertEqual(float(blocks[0][0].split()[2]), 2 * (1900 - 1990) / 50.0)
        # Paths: the years 1999..2100, one value per scenario; rates and debt in percent.
        for block, name in zip(blocks[1:], CHARTS[1:]):
            self.assertEqual([row.split()[0] for row in block], [str(y) for y in range(1999, 2101)])
            lines = {"chart_gdp": len(SCENARIOS) - 1, "chart_dependency": 2}.get(name, len(SCENARIOS))
            self.assertEqual(len(block[0].split()), 1 + lines, name)
        capital_2050 = aggregates[1]["reform_2011"]["capital"][2050 - 1999]
        self.assertEqual(float(blocks[1][2050 - 1999].split()[3]), capital_2050)
        rate_2000 = aggregates[1]["baseline"]["interest_rate"][1]
        self.assertAlmostEqual(float(blocks[2][1].split()[1]), 100 * rate_2000, places=12)
        # The deficit in % of output; output in % against the baseline.
        deficit = aggregates[1]["reform_2013"]["pillar1_deficit_to_output"][2030 - 1999]
        self.assertAlmostEqual(float(blocks[5][2030 - 1999].split()[4]), 100 * deficit, places=12)
        gdp = aggregates[1]["reform_2011"]["gdp_index"][2030 - 1999] / aggregates[1]["baseline"]["gdp_index"][31]
        self.assertAlmostEqual(float(blocks[CHARTS.index("chart_gdp")][31].split()[2]), 100 * (gdp - 1), places=12)

    def test_gaps_and_empty_columns(self):
        lines = welfare_lines()
        lines[1:] = [row.rsplit(",", 1)[0] + ",nan" for row in lines[1:]]  # the last comparison: no value at all
        lines[5] = "1904,inf,-inf,NaN,nan"
        agg = aggregates_lines()
        row = agg[10].split(",")
        row[2 + COLUMNS.index("capital")] = "nan"
        agg[10] = ",".join(row)
        self.write(join(agg), join(lines))
        r = self.run_tool(self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("not finite", r.stderr)
        with open(os.path.join(self.dir, "chart_welfare.svg"), encoding="utf-8") as f:
            self.assertIn("Not drawn, no finite values: later vs 1999 reform", f.read())

    def test_without_gnuplot(self):
        self.write()
        env = dict(os.environ, GNUPLOT="gnuplot-that-is-not-installed")
        r = self.run_tool(self.dir, env=env)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.count("\n"), 1)
        self.assertIn("charts skipped", r.stdout)
        self.assertEqual(r.stderr, "")
        self.assertEqual(sorted(os.listdir(self.dir)), ["aggregates.csv", "welfare.csv"])


class BadTables(unittest.TestCase):
    """Anything that is not the program's tables is refused in one line, drawing nothing."""

    def test_refused(self):
        agg, wel = aggregates_lines(), welfare_lines()
        swapped = list(agg)
        swapped[50], swapped[51] = swapped[51], swapped[50]
        no_capital = [agg[0].replace(",capital,", ",kapital,")] + agg[1:]
        semicolons = [ln.replace(",", ";") for ln in agg]
        short_row = list(agg)
        short_row[400] = short_row[400].rsplit(",", 1)[0]
        word = list(agg)
        word[3] = ",".join(word[3].split(",")[:-1] + ["n/a"])  # line 4, implicit_debt_to_output
        split_block = agg[:382] + aggregates_lines(["reform_1999"])[1:] + agg[1:382]
        wel_swapped = list(wel)
        wel_swapped[10], wel_swapped[11] = wel_swapped[11], wel_swapped[10]
        cases = {
            "empty aggregates": (b"", None, "aggregates.csv", "empty"),
            "aggregates cut short": (join(agg[:700]), None, "aggregates.csv", "ends after 318 years"),
            "a scenario with a year missing": (join(agg[:100] + agg[101:]), None, "aggregates.csv", "line 101"),
            "years out of order": (join(swapped), None, "aggregates.csv", "line 51"),
            "no capital column": (join(no_capital), None, "aggregates.csv", "capital"),
            "semicolons": (join(semicolons), None, "aggregates.csv", "line 1"),
            "a short row": (join(short_row), None, "aggregates.csv", "line 401"),
            "a word for a number": (join(word), None, "aggregates.csv", "line 4, implicit_debt_to_output"),
            "a scenario twice": (join(split_block), None, "aggregates.csv", "second time"),
            "Windows-1250 bytes": ("scenario,year,wzgl\u0119dem\n".encode("cp1250"), None, "aggregates.csv",
                                   "UTF-8"),
            "welfare cut short": (None, join(wel[:300]), "welfare.csv", "299 birth years"),
            "welfare with a row too many": (None, join(wel + ["2281,1,1,1,1"]), "welfare.csv", "line 383"),
            "birth years out of order": (None, join(wel_swapped), "welfare.csv", "line 11"),
            "welfare without comparisons": (None, join([r.split(",")[0] for r in wel]), "welfare.csv", "line 1"),
        }
        for name, (agg_data, wel_data, culprit, needle) in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                for fname, data, default in (("aggregates.csv", agg_data, agg), ("welfare.csv", wel_data, wel)):
                    with open(os.path.join(d, fname), "wb") as f:
                        f.write(data if data is not None else join(default))
                r = subprocess.run([sys.executable, PLOT, d], capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn(os.path.join(d, culprit), r.stderr)
                self.assertIn("not a study table", r.stderr)
                self.assertIn(needle, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                self.assertEqual(sorted(os.listdir(d)), ["aggregates.csv", "welfare.csv"])

    def test_missing_folder(self):
        r = subprocess.run([sys.executable, PLOT, "/nonexistent/study"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("/nonexistent/study/aggregates.csv", r.stderr)
        self.assertIn("cannot read", r.stderr)


if __name__ == "__main__":
    needed([("gnuplot", "gnuplot-nox")])
    unittest.main(verbosity=2)
