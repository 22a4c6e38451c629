#!/usr/bin/env python3
"""Charts of a results.csv: drawn from the program's exact format, refused on anything else.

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
PLOT = os.path.join(ROOT, "tools", "plot_results")
AFTER_RUN = os.path.join(ROOT, "tools", "after_run.sh")
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "results_small.csv")
CHARTS = ["chart_output", "chart_deficit", "chart_replacement"]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def load_plot_module():
    loader = importlib.machinery.SourceFileLoader("plot_results", PLOT)
    mod_spec = importlib.util.spec_from_loader("plot_results", loader)
    module = importlib.util.module_from_spec(mod_spec)
    loader.exec_module(module)
    return module


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def fixture_lines():
    with open(FIXTURE, "rb") as f:
        return f.read().split(b"\n")[:-1]  # 312 lines, each without its newline


def join(lines):
    return b"\n".join(lines) + b"\n"


def with_cells(lines, lineno, cells):
    """Replace the values of 1-based data line `lineno` by 20-character cells."""
    out = list(lines)
    out[lineno - 1] = out[lineno - 1][:12] + b"".join(b";" + c.rjust(20) for c in cells)
    return out


class Parsing(unittest.TestCase):
    """The reader maps blocks and columns the way the program writes them."""

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot_module()

    def test_blocks_and_columns_of_the_fixture(self):
        lines = fixture_lines()
        self.assertEqual(len(lines), 312)
        t = self.plot.parse_results(join(lines))
        years, output = t["output"]
        self.assertEqual((years[0], years[-1], len(years)), (1999, 2100, 102))
        self.assertEqual(len(output), 3)
        # Block 1, last line (line 104): 2100; R99/B; R11/R99; R13/R99.
        last = lines[103].decode().split(";")
        self.assertEqual([float(x) for x in last[1:]], [c[-1] for c in output])
        # Block 2 has four columns; its 1999 line repeats the baseline's first value.
        deficit = t["deficit"][1]
        self.assertEqual(len(deficit), 4)
        self.assertEqual(len({c[0] for c in deficit}), 1)
        row_2050 = lines[106 + 51].decode().split(";")  # line 158: year 2050
        self.assertEqual(int(row_2050[0]), 2050)
        self.assertEqual([float(x) for x in row_2050[1:]], [c[51] for c in deficit])
        repl = t["replacement"][1]
        self.assertEqual(float(lines[210].decode().split(";")[3]), repl[2][0])

    def test_accepted_variants(self):
        lines = fixture_lines()
        crlf = b"\r\n".join(lines) + b"\r\n"
        t = self.plot.parse_results(crlf)
        self.assertEqual(len(t["replacement"][1][2]), 102)
        no_final_newline = b"\n".join(lines)
        self.plot.parse_results(no_final_newline)
        # Cells of a zero denominator or a value too wide for the field are gaps.
        odd = with_cells(lines, 212, [b"NaN", b"Infinity", b"*" * 20])
        odd = with_cells(odd, 108, [b"-Infinity", b"0.0100000000", b"0.0100000000", b"0.0100000000"])
        t = self.plot.parse_results(join(odd))
        self.assertTrue(all(math.isnan(c[1]) for c in t["replacement"][1]))
        self.assertTrue(math.isnan(t["deficit"][1][0][1]))
        self.assertEqual(t["deficit"][1][3][1], 0.01)


class Charts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plot_results_test_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def write(self, data, name="results.csv"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_tool(self, *args, env=None):
        return subprocess.run([sys.executable, PLOT, *args], capture_output=True, text=True,
                              env=env, stdin=subprocess.DEVNULL)

    def check_charts(self):
        for name in CHARTS:
            with open(os.path.join(self.dir, name + ".png"), "rb") as f:
                png = f.read()
            self.assertEqual(png[:8], PNG_SIGNATURE, name)
            self.assertGreater(len(png), 10_000, name)
            width, height = struct.unpack(">II", png[16:24])  # IHDR
            self.assertEqual((width, height), (1200, 700), name)
            with open(os.path.join(self.dir, name + ".svg"), encoding="utf-8") as f:
                svg = f.read()
            self.assertIn("<svg", svg)
            self.assertGreater(len(svg), 5_000, name)
        return {n: read(os.path.join(self.dir, n + ".svg"), "r") for n in CHARTS}

    def test_draws_three_charts_with_honest_labels(self):
        path = self.write(read(FIXTURE))
        r = self.run_tool(path, "--label", "patient household, public debt")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("chart_output.png", r.stdout)
        svg = self.check_charts()
        for name in ("chart_output", "chart_replacement"):
            for text in ("1999 reform / no reform", "2011 reform / 1999 reform",
                         "2013 reform / 1999 reform", "1.0 = same as the reference", "Year",
                         "patient household, public debt"):
                self.assertIn(text, svg[name], f"{name}: {text}")
        for text in ("No 1999 reform", "1999 reform", "2011 reform", "2013 reform",
                     "% of output", "Year"):
            self.assertIn(text, svg["chart_deficit"], text)

    def test_draws_columns_without_finite_values(self):
        lines = fixture_lines()
        for n in range(211, 313):  # every line of block 3: 0/0 and x/0 ratios
            lines = with_cells(lines, n, [b"NaN", b"Infinity", b"NaN"])
        path = self.write(join(lines))
        r = self.run_tool(path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("not finite", r.stderr)
        svg = self.check_charts()
        self.assertIn("Not drawn, no finite values", svg["chart_replacement"])

    def test_overlay_of_several_runs(self):
        a = self.write(read(FIXTURE), "a.csv")
        b = self.write(read(FIXTURE), "b.csv")
        base = os.path.join(self.dir, "overlay")
        r = self.run_tool("--deficit-overlay", base, f"patient household, public debt={a}",
                          f"impatient household, consumption tax={b}")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(base + ".png", "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE)
        with open(base + ".svg", encoding="utf-8") as f:
            svg = f.read()
        self.assertIn("impatient household, consumption tax", svg)

    def test_after_run_hook(self):
        self.write(read(FIXTURE))
        r = subprocess.run([AFTER_RUN, self.dir], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(os.path.join(self.dir, "chart_output.png"), r.stdout)
        # Without gnuplot: one line, success, nothing drawn.
        other = tempfile.mkdtemp(prefix="plot_results_test_")
        self.addCleanup(shutil.rmtree, other, ignore_errors=True)
        shutil.copy(FIXTURE, os.path.join(other, "results.csv"))
        env = dict(os.environ, GNUPLOT="gnuplot-that-is-not-installed")
        r = subprocess.run([AFTER_RUN, other], capture_output=True, text=True, env=env)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.count("\n"), 1)
        self.assertIn("charts skipped", r.stdout)
        self.assertEqual(r.stderr, "")
        self.assertFalse(os.path.exists(os.path.join(other, "chart_output.png")))


class Safety(unittest.TestCase):
    """The table's folder, the label and an overlay's names and path reach gnuplot as text
    it never evaluates; charts go into another folder on request."""

    def test_commands_in_paths_and_labels_run_nothing(self):
        d = tempfile.mkdtemp(prefix="plot_results_safety_")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        marker = os.path.join(d, "pwned")
        env = dict(os.environ, PWNED=marker)
        for n, payload in enumerate(["`touch $PWNED`", "$(touch $PWNED)", 'system("touch $PWNED")',
                                     "' . system('touch $PWNED') . '", "-x"]):
            with self.subTest(payload):
                folder = os.path.join(d, f"{n} {payload}")
                os.mkdir(folder)
                path = os.path.join(folder, "results.csv")
                shutil.copy(FIXTURE, path)
                r = subprocess.run([sys.executable, PLOT, "--label", payload, "--", path], capture_output=True,
                                   text=True, env=env, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 0, r.stderr)
                base = os.path.join(folder, payload)
                r = subprocess.run([sys.executable, PLOT, "--deficit-overlay", base, "--", f"{payload}={path}"],
                                   capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertFalse(os.path.exists(marker))
                with open(base + ".svg", encoding="utf-8") as f:
                    self.assertIn("touch $PWNED" if "touch" in payload else payload, f.read())
                self.assertEqual(sorted(os.listdir(folder)),
                                 sorted([f"{payload}.png", f"{payload}.svg", "results.csv"]
                                        + [f"{c}.{e}" for c in CHARTS for e in ("png", "svg")]))

    def test_charts_into_another_folder(self):
        d = tempfile.mkdtemp(prefix="plot_results_safety_")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        charts = os.path.join(d, "charts")
        os.mkdir(charts)
        r = subprocess.run([sys.executable, PLOT, "--chart-dir", charts, FIXTURE], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(charts)), sorted(f"{c}.{e}" for c in CHARTS for e in ("png", "svg")))
        r = subprocess.run([sys.executable, PLOT, "--chart-dir", os.path.join(d, "absent"), FIXTURE],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("absent: cannot draw charts there: No such file or directory", r.stderr)


class BadTables(unittest.TestCase):
    """Anything that is not the program's table is refused in one line, drawing nothing."""

    def test_refused(self):
        lines = fixture_lines()
        data = join(lines)
        utf8_heading = [(" PKB względem scenariusza bazowego").encode("utf-8")] + lines[1:]
        swapped_years = list(lines)
        swapped_years[50], swapped_years[51] = swapped_years[51], swapped_years[50]
        comma_decimal = list(lines)
        comma_decimal[120] = comma_decimal[120].replace(b".", b",")
        unpadded = list(lines)
        unpadded[2] = b"1999;1.0;1.0;1.0"
        three_cols_in_block2 = list(lines)
        three_cols_in_block2[110] = three_cols_in_block2[110][:75]
        no_blank = list(lines)
        no_blank[0] = no_blank[0][1:]
        cases = {
            "empty": (b"", "empty"),
            "truncated by lines": (join(lines[:200]), "truncated"),
            "truncated mid-line": (data[:10_000], "line"),
            "one block only": (join(lines[:104]), "truncated"),
            "foreign csv": (b"year,gdp\n1999,1.0\n2000,1.1\n", "line 1"),
            "binary": (PNG_SIGNATURE + b"\0" * 100, "binary"),
            "UTF-8 heading": (join(utf8_heading), "UTF-8"),
            "heading without its blank": (join(no_blank), "one blank"),
            "years out of order": (join(swapped_years), "line 51"),
            "comma decimal": (join(comma_decimal), "line 121"),
            "not fixed width": (join(unpadded), "line 3"),
            "short data line in block 2": (join(three_cols_in_block2), "line 111"),
            "blocks in the wrong order": (join(lines[104:208] + lines[:104] + lines[208:]), "line 1"),
            "extra line at the end": (data + b"        2101;        1.0000000000\n", "line 313"),
        }
        for name, (content, needle) in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "results.csv")
                with open(path, "wb") as f:
                    f.write(content)
                r = subprocess.run([sys.executable, PLOT, path], capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn(path, r.stderr)
                self.assertIn("not a results table", r.stderr)
                self.assertIn(needle, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                self.assertEqual(sorted(os.listdir(d)), ["results.csv"])

    def test_missing_file(self):
        r = subprocess.run([sys.executable, PLOT, "/nonexistent/results.csv"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("/nonexistent/results.csv", r.stderr)
        self.assertIn("cannot read", r.stderr)


if __name__ == "__main__":
    needed([("gnuplot", "gnuplot-nox")])
    unittest.main(verbosity=2)
