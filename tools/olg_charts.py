"""The gnuplot helpers the chart tools share (tools/plot_results, tools/plot_study,
tools/sweep): quoting, data blocks, the one chart style and its two outputs (PNG
1200x700 and SVG), running gnuplot, and the plain names of scenarios, comparisons and
the columns of the study's tables.

Standard library only; the tools import it from their own folder.
"""

import math
import os
import shutil
import subprocess

WIDTH, HEIGHT = 1200, 700
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#17becf", "#bcbd22",
           "#555555"]
SCENARIO_COLOURS = ["#555555", "#1f77b4", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#17becf",
                    "#bcbd22"]  # the baseline, first, in grey

# Plain-English names of the program's own scenarios.
SCENARIO_NAMES = {
    "baseline": "No 1999 reform",
    "reform_1999": "1999 reform",
    "reform_2011": "2011 reform",
    "reform_2013": "2013 reform",
}

# The columns of aggregates.csv a chart may show: plain name, unit as drawn, and the
# factor from the table's value to the drawn one (shares are drawn in %).
COLUMNS = {
    "output": ("Output per effective labour unit", "per effective labour unit", 1.0),
    "capital": ("Capital per effective labour unit", "per effective labour unit", 1.0),
    "effective_labour": ("Effective labour", "effective labour units", 1.0),
    "wage": ("Wage per effective labour unit", "per effective labour unit", 1.0),
    "interest_rate": ("Interest rate (return on capital net of depreciation)", "% per year", 100.0),
    "consumption_tax_rate": ("Consumption-tax rate", "% of consumption net of tax", 100.0),
    "labour_tax_rate": ("Labour-income tax rate", "%", 100.0),
    "lump_sum_tax": ("Lump-sum tax per person", "per person, detrended", 1.0),
    "government_consumption": ("Government consumption per effective labour unit", "per effective labour unit",
                               1.0),
    "public_debt_to_output": ("Public debt", "% of output", 100.0),
    "pillar1_deficit_to_output": ("Pillar-I (ZUS) deficit", "% of output", 100.0),
    "pillar2_assets_to_output": ("Assets of the pension funds (pillar II)", "% of output", 100.0),
    "replacement_rate": ("Replacement rate (net first pension / last net wage)", "% of the last wage", 100.0),
    "first_retirement_age": ("Retirement age", "years", 1.0),
    "pillar1_spending_to_output": ("Pillar-I pension spending", "% of output", 100.0),
    "pillar1_revenue_to_output": ("Pillar-I contribution revenue", "% of output", 100.0),
    "pillar2_contributions_to_output": ("Contributions to the pension funds", "% of output", 100.0),
    "pillar2_benefits_to_output": ("Annuities paid by the pension funds", "% of output", 100.0),
    "old_age_dependency": ("Old-age dependency (65-99 per 20-64)", "%", 100.0),
    "system_dependency": ("System dependency (pensioners per worker)", "%", 100.0),
    "gdp_index": ("GDP in levels", "1999 = 100", 1.0),
    "gdp_growth": ("GDP growth", "% per year", 100.0),
    "consumption_per_person_index": ("Consumption per person", "1999 = 100", 1.0),
    "hours_worked": ("Hours worked", "population units x share of time", 1.0),
    "benefit_ratio": ("Benefit ratio (average pension / average wage)", "%", 100.0),
    "benefit_ratio_pillar1": ("Benefit ratio of pillar I", "%", 100.0),
    "benefit_ratio_pillar2": ("Benefit ratio of the funds", "%", 100.0),
    "implicit_debt_to_output": ("Implicit pension debt of pillar I", "% of output", 100.0),
}


def quote(text):
    """A gnuplot double-quoted string; a newline starts a second line."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def datablock(name, xs, columns, scale=1.0):
    """$name: one row per x, the columns' values times scale, NaN where not finite."""
    rows = []
    for i, x in enumerate(xs):
        vals = ["NaN" if not math.isfinite(col[i]) else repr(col[i] * scale) for col in columns]
        rows.append(f"{x} " + " ".join(vals))
    return f"${name} << EOD\n" + "\n".join(rows) + "\nEOD\n"


def style(title, xlabel, ylabel):
    """The commands every chart starts with: labels, grid, border, the key below."""
    return [
        "set encoding utf8",
        f"set title {quote(title)} noenhanced",
        f"set xlabel {quote(xlabel)} noenhanced",
        f"set ylabel {quote(ylabel)} noenhanced",
        "set ytics nomirror",
        "set grid xtics ytics lc rgb '#dddddd' lw 1 dt 1",
        "set border 3",
        "set key below center horizontal Left reverse noenhanced width 1 samplen 3 spacing 1.3",
        "set datafile missing 'NaN'",
    ]


def outputs(base, plot):
    """The commands that draw plot as base.png and base.svg."""
    lines = []
    for term, ext in (("pngcairo", "png"), ("svg", "svg")):
        opts = "dynamic background rgb 'white'" if term == "svg" else "background rgb 'white'"
        lines += [f"set terminal {term} size {WIDTH},{HEIGHT} noenhanced font 'DejaVu Sans,13' linewidth 1 {opts}",
                  f"set output {quote(base + '.' + ext)}", plot, "set output"]
    return lines


def line_chart(base, title, xlabel, ylabel, xs, series, columns, colours=COLOURS, scale=1.0, xtics=None,
               ref=None, dashed=()):
    """A chart of lines over numeric xs (years, birth years), one per series.

    ref: (level, label or None) draws a dashed reference line under the series;
    dashed: indices of series drawn dashed.  A series with no finite value is named
    on the chart as not drawn."""
    lines = [datablock("d", xs, columns, scale)] + style(title, xlabel, ylabel)
    lines += [f"set xrange [{xs[0]}:{xs[-1]}]", f"set xtics {xtics} nomirror" if xtics else "set xtics nomirror",
              "set mxtics 2", "set offsets 0, 0, graph 0.05, graph 0.05", "set samples 2"]
    plots = []
    if ref is not None:
        level, label = ref
        if label:
            lines.append(f"set label {quote(label)} at graph 0.99, first {level} right offset 0,0.8 "
                         "tc rgb '#333333'")
        plots.append(f"{level} with lines lc rgb 'black' lw 1.5 dt 2 notitle")
    empty = [name for name, col in zip(series, columns) if not any(math.isfinite(v) for v in col)]
    if empty:
        lines.append(f"set label {quote('Not drawn, no finite values: ' + ', '.join(empty))} "
                     "at graph 0.5, graph 0.92 center front tc rgb '#b00000'")
    for i, name in enumerate(series):
        if name in empty:
            continue
        dt = " dt 2" if i in dashed else ""
        plots.append(f"$d using 1:{i + 2} with lines lw 2.5{dt} lc rgb {quote(colours[i % len(colours)])} "
                     f"title {quote(name)}")
    if not plots:
        plots.append("NaN notitle")
    return "\n".join(lines + outputs(base, "plot " + ", \\\n     ".join(plots))) + "\n"


def find_gnuplot():
    return shutil.which(os.environ.get("GNUPLOT", "gnuplot"))


def run_gnuplot(gnuplot, script):
    """Runs the script; RuntimeError with gnuplot's last words when it fails."""
    proc = subprocess.run([gnuplot], input=script, text=True, encoding="utf-8",
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        detail = " ".join(ln.strip() for ln in proc.stderr.strip().splitlines()[-2:])
        raise RuntimeError(f"gnuplot failed (exit status {proc.returncode}): {detail}")


def shown(path):
    """A path as a message shows it: relative to the working folder when inside it."""
    rel = os.path.relpath(path)
    return path if rel.startswith("..") else rel


def titled(title, label):
    return f"{title}\n{label}" if label else title


def scenario_title(name):
    return SCENARIO_NAMES.get(name, name)


def comparison_title(column):
    """reform_2011_vs_1999 -> "2011 reform vs 1999 reform"; a user's reform keeps its name."""
    reform, sep, reference = column.rpartition("_vs_")
    if not sep:
        return column
    reference = {"baseline": "no reform", "1999": "1999 reform"}.get(reference, reference)
    return f"{scenario_title(reform)} vs {reference}"


def column_label(column):
    """(plain name, unit as drawn, scale) of a column of the study's tables; a welfare
    comparison is a change in %, anything else keeps its name."""
    if column in COLUMNS:
        return COLUMNS[column]
    if "_vs_" in column:
        return (f"Welfare change, {comparison_title(column)}", "% of consumption in every remaining year", 1.0)
    return (column, column, 1.0)
