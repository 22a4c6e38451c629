#!/usr/bin/env python3
"""Charts of a study's aggregates.csv and welfare.csv: drawn from the program's
format, refused on anything else, skipped in one line without gnuplot.

Exit status 77 (skipped) when gnuplot is missing outside CI; in CI a missing
gnuplot is a failure.
"""

import importlib.machinery
import importlib.util
import json
import math
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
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

    def test_spending_decomposition_adds_up_and_is_drawn(self):
        """The factors' contributions in points of GDP add up to the change of spending;
        a factor that does not move contributes nothing; the chart is drawn when
        aggregates.csv has the decomp_ columns, its scenario names only quoted."""
        plot = load_plot_module()
        factors = [c for c, _ in plot.DECOMP_FACTORS]
        series = {c: [1.0 + 0.01 * k * t for t in range(381)] for k, c in enumerate(factors)}
        series[factors[4]] = [0.69] * 381
        series["pillar1_spending_to_output"] = [math.prod(series[c][t] for c in factors) for t in range(381)]
        parts, total = plot.decomposition_contributions(series, 21, 51)
        self.assertAlmostEqual(sum(parts), total, places=12)
        self.assertAlmostEqual(total, 100 * (series["pillar1_spending_to_output"][51]
                                             - series["pillar1_spending_to_output"][21]), places=12)
        self.assertEqual(parts[0], 0.0)  # decomp_old_age_dependency: k = 0, constant
        self.assertEqual(parts[4], 0.0)
        self.assertEqual(plot.decomposition_contributions(series, 21, 21), ([0.0] * 5, 0.0))
        # Legends name the built-in scenarios by their titles, in [[compare]] columns too.
        self.assertEqual([plot.comparison_title(c) for c in ("reform_2013_vs_1999", "mine_vs_reform_2013",
                                                              "mine_vs_baseline", "a_vs_b")],
                         ["2013 reform vs 1999 reform", "mine vs 2013 reform", "mine vs no reform", "a vs b"])

        columns = COLUMNS + factors
        lines = aggregates_lines(["baseline", "it's \\ `x` @y"], columns)
        self.write(aggregates=join(lines))
        script, bases = plot.study_script(plot.parse_aggregates(join(lines)), ([], []))
        self.assertEqual(bases[-1], "chart_spending_decomposition")
        # The name reaches the script only as quote() writes it.
        self.assertNotIn("`x`", script.replace("'it'.\"\\047\".'s '.\"\\134\".' `x` @y", ""))
        r = self.run_tool(self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.dir, "chart_spending_decomposition.svg"), encoding="utf-8") as f:
            svg = f.read()
        for text in ("Old-age dependency", "Benefit ratio", "No 1999 reform 2020-2050", "`x` @y 2020-2080"):
            self.assertIn(text, svg, text)

    def test_years_drawn_and_values_scaled(self):
        plot = load_plot_module()
        aggregates = plot.parse_aggregates(join(aggregates_lines()))
        welfare = plot.parse_welfare(join(welfare_lines()))
        self.assertEqual(aggregates[0], SCENARIOS)
        self.assertEqual(welfare[0], COMPARISONS)
        script, bases = plot.study_script(aggregates, welfare)
        self.assertEqual(bases, CHARTS)
        blocks = [part.split("EOD\n")[0].splitlines() for part in script.split("$d << EOD\n")[1:]]
        self.assertEqual(len(blocks), len(CHARTS))
        # Welfare: the cohorts born 1930..2100, one value per comparison.
        self.assertEqual([row.split()[0] for row in blocks[0]], [str(b) for b in range(1930, 2101)])
        self.assertEqual(float(blocks[0][0].split()[2]), 2 * (1930 - 1990) / 50.0)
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

    def test_settings_choose_the_comparisons_titles_and_birth_years(self):
        """A focus draws only its comparisons' welfare lines and their scenarios; titles
        (any text) name them in every legend; the welfare chart spans the years asked.
        Settings that are not the program's are refused in one line."""
        plot, charts = load_plot_module(), charts_module()
        agg = plot.parse_aggregates(join(aggregates_lines()))
        wel = plot.parse_welfare(join(welfare_lines()))
        title = 'A "new" law <b>x</b> \\ $HOME `id` @x &amp; Zażółć'
        settings = {"titles": {"later": title, "reform_1999": "1999 reform", "baseline": "No 1999 reform"},
                    "comparisons": [{"name": "later_vs_1999", "title": f"{title} vs 1999 reform",
                                     "scenario": "later", "reference": "reform_1999"}],
                    "focus": True, "welfare_years": [1950, 2050]}

        def legends(settings):
            script, bases = plot.study_script(agg, wel, None, plot.parse_settings(json.dumps(settings).encode()))
            # (each legend entry twice: the PNG's and the SVG's)
            return {name: (re.findall(r"NaN with linespoints .* title (.*?)(?:, \\)?$", chart.split("set output\n")[0],
                                      re.M),
                           chart) for name, chart in zip(bases, script.split("reset\n"))}

        drawn = legends(settings)
        self.assertEqual(drawn["chart_welfare"][0], [charts.quote(f"{title} vs 1999 reform")])
        self.assertIn("set xrange [1950:2050]", drawn["chart_welfare"][1])
        for name in PER_SCENARIO + ["chart_gdp"]:
            self.assertEqual(drawn[name][0], [charts.quote("1999 reform"), charts.quote(title)], name)
        # No focus: every comparison and scenario, the titles still used.
        drawn = legends(dict(settings, focus=False))
        self.assertEqual(len(drawn["chart_welfare"][0]), len(COMPARISONS))
        self.assertEqual(drawn["chart_capital"][0],
                         [charts.quote(t) for t in ("No 1999 reform", "1999 reform", "2011 reform", "2013 reform",
                                                    title)])
        # Through the tool: the legend shows the title as text.
        self.write()
        path = os.path.join(self.dir, "settings.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(settings, f)
        r = self.run_tool(self.dir, "--settings", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.dir, "chart_capital.svg"), encoding="utf-8") as f:
            svg = f.read()
        # (gnuplot's SVG writes < and & as references: the text, not a tag)
        self.assertTrue("<text>A \"new\" law &lt;b>x&lt;/b> \\ $HOME `id` @x &amp;amp; Zażółć</text>" in svg)
        self.assertFalse("No 1999 reform" in svg)
        for bad, said in ((b"{", "not JSON"), (b'{"focus": 1}', "focus: not true or false"),
                          (b'{"welfare_years": [2050, 1950]}', "welfare_years: not two birth years in order"),
                          (b'{"comparisons": [{"name": 1}]}', "comparisons: not a list of objects"),
                          (b'{"titles": {"a": 1}}', "titles: not an object of texts")):
            with open(path, "wb") as f:
                f.write(bad)
            r = self.run_tool(self.dir, "--settings", path)
            self.assertEqual(r.returncode, 1, bad)
            self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
            self.assertIn(f"settings.json: not chart settings: {said}", r.stderr)


HOSTILE = ["`touch $PWNED`", "$(touch $PWNED)", 'system("touch $PWNED")', "' . system('touch $PWNED') . '",
           '" . system("touch $PWNED") . "', "it's @GPVAL_PWD\\"]


def fake_gnuplot(folder, body):
    """A stand-in for gnuplot: a shell script (GNUPLOT names it) reading the script on its
    standard input, then doing body in gnuplot's working folder."""
    path = os.path.join(folder, "fake_gnuplot")
    with open(path, "w") as f:
        f.write("#!/bin/sh\ncat >/dev/null\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


def csv_cell(text):
    return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"\n') else text


def chart_files(folder):
    files = {}
    for n in os.listdir(folder):
        if n.startswith("chart_"):
            with open(os.path.join(folder, n), "rb") as f:
                files[n] = f.read()
    return files


class Safety(unittest.TestCase):
    """No text reaches gnuplot where it runs; charts replace the earlier ones whole or not at all."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="plot_study_safety_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def study(self, name, scenarios=SCENARIOS, comparisons=COMPARISONS):
        folder = os.path.join(self.dir, name)
        os.makedirs(folder, exist_ok=True)
        scenarios, comparisons = [csv_cell(c) for c in scenarios], [csv_cell(c) for c in comparisons]
        for fname, lines in (("aggregates.csv", aggregates_lines(scenarios)), ("welfare.csv", welfare_lines(comparisons))):
            with open(os.path.join(folder, fname), "wb") as f:
                f.write(join(lines))
        return folder

    def run_tool(self, *args, **env):
        return subprocess.run([sys.executable, PLOT, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              env=dict(os.environ, **env), timeout=120)

    def test_commands_in_folder_label_header_and_scenario_run_nothing(self):
        marker = os.path.join(self.dir, "pwned")
        for n, payload in enumerate(HOSTILE):
            with self.subTest(payload):
                folder = self.study(f"out{n} {payload.replace('/', '_')}", SCENARIOS[:2] + [payload],
                                    COMPARISONS[:1] + [payload + "_vs_1999"])
                r = self.run_tool("--label", payload, "--", folder, PWNED=marker)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertFalse(os.path.exists(marker))
                with open(os.path.join(folder, "chart_welfare.svg"), encoding="utf-8") as f:
                    svg = f.read()
                self.assertIn("touch $PWNED" if "touch" in payload else "@GPVAL_PWD", svg)
                self.assertEqual(sorted(n for n in os.listdir(folder) if n.startswith(".")), [])

    def test_links_pipes_and_folders_at_a_chart_name_are_refused_and_left_alone(self):
        folder = self.study("study")
        victim = os.path.join(self.dir, "victim")
        with open(victim, "w") as f:
            f.write("keep me\n")
        self.assertEqual(self.run_tool(folder).returncode, 0)
        before = chart_files(folder)
        cases = {"a symbolic link": lambda p: os.symlink(victim, p), "a pipe": os.mkfifo, "a folder": os.mkdir}
        for kind, make in cases.items():
            for name in ("chart_welfare.svg", "chart_dependency.png"):
                with self.subTest(kind=kind, name=name):
                    target = os.path.join(folder, name)
                    os.rename(target, target + ".aside")
                    make(target)
                    r = self.run_tool(folder)  # (a pipe opened for writing would hang: the timeout fails it)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                    self.assertIn(f"{name}: is {kind}, not a regular file", r.stderr)
                    with open(victim) as f:
                        self.assertEqual(f.read(), "keep me\n")
                    (os.rmdir if kind == "a folder" else os.remove)(target)
                    os.rename(target + ".aside", target)
                    self.assertEqual(chart_files(folder), before)

    def test_a_failure_or_a_stop_keeps_the_earlier_charts(self):
        folder = self.study("study")
        self.assertEqual(self.run_tool(folder).returncode, 0)
        before = chart_files(folder)
        half = "head -c 100 /usr/share/doc/gnuplot*/copyright >chart_capital.png 2>/dev/null || printf x >chart_capital.png"
        cases = {
            "gnuplot fails": ("echo 'line 3: no such terminal' >&2; exit 1", None, 1, "gnuplot failed (exit status 1)"),
            "gnuplot writes part of a chart (a full disk)": (
                f"for n in {' '.join(c for c in CHARTS)}; do printf x >$n.png; printf x >$n.svg; done; {half}",
                None, 1, "whole (a full disk?)"),
            "SIGTERM while drawing": ("touch started; sleep 30", signal.SIGTERM, 128 + signal.SIGTERM, "signal 15"),
            "SIGINT while drawing": ("touch started; sleep 30", signal.SIGINT, 128 + signal.SIGINT, "signal 2"),
            "SIGHUP while drawing": ("touch started; sleep 30", signal.SIGHUP, 128 + signal.SIGHUP, "signal 1"),
        }
        for name, (body, sig, status, needle) in cases.items():
            with self.subTest(name):
                gp = fake_gnuplot(self.dir, body)
                proc = subprocess.Popen([sys.executable, PLOT, folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env=dict(os.environ, GNUPLOT=gp), stdin=subprocess.DEVNULL)
                if sig:
                    deadline = time.monotonic() + 60
                    while not any(os.path.exists(os.path.join(folder, d, "started")) for d in os.listdir(folder)
                                  if d.startswith(".olg_charts.")) and time.monotonic() < deadline:
                        time.sleep(0.02)
                    proc.send_signal(sig)
                _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, status, err)
                self.assertIn(needle, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual(chart_files(folder), before)
                self.assertEqual([n for n in os.listdir(folder) if n.startswith(".")], [])  # no scratch left
                self.assertEqual(subprocess.run(["pgrep", "-f", gp], capture_output=True).stdout, b"")

    def test_scratch_of_a_killed_drawing_is_removed(self):
        folder = self.study("study")
        dead = subprocess.Popen(["true"])
        dead.wait()
        host = charts_module().re.sub(r"[^A-Za-z0-9-]", "-", socket.gethostname())[:40]
        stale = os.path.join(folder, f".olg_charts.{host}.{dead.pid}.abc")
        os.makedirs(os.path.join(stale, "x"))
        self.assertEqual(self.run_tool(folder).returncode, 0)
        self.assertFalse(os.path.exists(stale))

    def test_tables_and_charts_in_other_folders_and_a_folder_named_like_an_option(self):
        tables = self.study("-x")
        chart_dir = os.path.join(self.dir, "charts")
        os.mkdir(chart_dir)
        os.chdir(self.dir)
        self.addCleanup(os.chdir, ROOT)
        r = self.run_tool("-x")
        self.assertEqual(r.returncode, 2)
        self.assertIn("unknown option -x (a path that starts with '-' goes after --)", r.stderr)
        r = self.run_tool("--chart-dir", chart_dir, "--label", "--", "--", "-x")  # a label may start with -
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(chart_dir)), sorted(f"{c}.{e}" for c in CHARTS for e in ("png", "svg")))
        self.assertEqual(sorted(os.listdir(tables)), ["aggregates.csv", "welfare.csv"])

    def test_a_folder_name_that_is_not_utf8(self):
        base = os.fsencode(self.dir) + b"/study \xff\x1b[2J"
        os.mkdir(base)
        good = self.study("good")
        for name in ("aggregates.csv", "welfare.csv"):
            shutil.copy(os.path.join(good, name), os.path.join(os.fsdecode(base), name))
        r = subprocess.run([sys.executable, PLOT, base], capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"study \\xFF\\x1B[2J/chart_welfare.png", r.stdout)
        self.assertTrue(os.path.isfile(os.path.join(base, b"chart_dependency.svg")))
        os.remove(os.path.join(base, b"aggregates.csv"))
        r = subprocess.run([sys.executable, PLOT, base], capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
        self.assertIn(b"\\xFF\\x1B[2J/aggregates.csv: not a study table: cannot read", r.stderr)

    def test_a_study_of_the_baseline_alone(self):
        for name, welfare in (("header only", "birth_year\n" + "".join(f"{b}\n" for b in range(1900, 2281))),
                              ("no welfare.csv", None)):
            with self.subTest(name):
                folder = self.study(name, ["baseline"], COMPARISONS)
                os.remove(os.path.join(folder, "welfare.csv"))
                if welfare is not None:
                    with open(os.path.join(folder, "welfare.csv"), "w") as f:
                        f.write(welfare)
                r = self.run_tool(folder)
                self.assertEqual(r.returncode, 0, r.stderr)
                drawn = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".png"))
                self.assertEqual(drawn, sorted(set(CHARTS) - {"chart_welfare", "chart_gdp"}))

    def test_many_scenarios_draw_the_first_ten_and_say_so(self):
        plot = load_plot_module()
        names = ["baseline"] + [f"r{k}" for k in range(24)]
        agg = plot.parse_aggregates(join(aggregates_lines(names, OLD_COLUMNS)))
        wel = plot.parse_welfare(join(welfare_lines([f"r{k}_vs_1999" for k in range(24)])))
        script, bases = plot.study_script(agg, wel)
        for chart, name in zip(script.split("reset\n"), bases):
            # A legend entry per line drawn (as PNG and as SVG); lines that coincide stay
            # visible: each of five in turn has its own dash pattern and marker.
            keys = re.findall(r"NaN with linespoints lw 2.5 dt (\d+) pt (\d+) ", chart)
            self.assertEqual(len(keys), 2 * 10, name)
            if name != "chart_dependency":
                self.assertEqual(len(set(keys[:5])), 5, name)
            what = {"chart_welfare": "24 comparisons; 14", "chart_gdp": "24 reforms; 14"}.get(name, "25 scenarios; 15")
            self.assertIn(f"(the first 10 of {what} more in the table, not drawn)", chart, name)
        self.assertEqual(len(script.split("$d << EOD")[1].split("EOD")[0].splitlines()[1].split()), 11)


def charts_module():
    sys.path.insert(0, os.path.join(ROOT, "tools"))
    import olg_charts
    return olg_charts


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
            "welfare without its header": (None, join(wel[1:]), "welfare.csv", "line 1"),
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
