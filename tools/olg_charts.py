"""The gnuplot helpers the chart tools share (tools/plot_results, tools/plot_study,
tools/sweep): quoting (no text a chart shows is ever evaluated by gnuplot), data
blocks, the one chart style and its two outputs (PNG 1200x700 and SVG), drawing into
a folder (in a scratch folder of its own, each chart renamed over its name only when
whole, a link or a pipe at a chart's name refused, stop signals ending gnuplot), the
command lines of the tools (options, then -- and paths), and the plain names of
scenarios, comparisons and the columns of the study's tables.

Standard library only; the tools import it from their own folder.
"""

import ctypes
import math
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile

WIDTH, HEIGHT = 1200, 700
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#17becf", "#bcbd22",
           "#555555"]
SCENARIO_COLOURS = ["#555555", "#1f77b4", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#17becf",
                    "#bcbd22", "#d62728"]  # the baseline, first, in grey
# The dash pattern and hollow marker of each line, in turn (gnuplot's dash types and
# point types: solid, dashed, dotted, dash-dot, dash-dot-dot; circle, triangle, square,
# diamond, inverted triangle).
DASH_TYPES = [1, 2, 3, 4, 5]
POINT_TYPES = [6, 8, 4, 12, 10]
# A chart draws at most this many lines (the first ones; its title says how many more
# the table holds): beyond it the legend covers the chart and gnuplot slows down.
MAX_LINES = 10
SAFE_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.-]{0,200}")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# gnuplot draws in a scratch folder .olg_charts.HOST.PID.XXXX inside the chart folder.
SCRATCH_PREFIX = ".olg_charts."
try:
    _LIBC = ctypes.CDLL(None, use_errno=True)
    _LIBC.prctl  # noqa: B018  (Linux)
except (OSError, AttributeError):
    _LIBC = None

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


def chart_text(text):
    """text as a chart may show it: every character kept but for the bytes of a path that
    is not UTF-8 (surrogate escapes) and control characters other than a line break,
    which become the text \\xHH."""
    out = []
    for ch in text:
        o = ord(ch)
        if 0xDC80 <= o <= 0xDCFF:           # a byte that is not UTF-8 (surrogateescape)
            out.append(f"\\x{o - 0xDC00:02X}")
        elif 0xD800 <= o <= 0xDFFF or (o < 0x20 and ch != "\n") or 0x7F <= o <= 0x9F:
            out.append(f"\\x{o:02X}" if o < 0x100 else f"\\u{o:04X}")
        else:
            out.append(ch)
    return "".join(out)


def printable(text):
    """text as a message on a terminal shows it: one line, valid UTF-8, every control
    character and byte that is not UTF-8 as \\xHH."""
    return chart_text(str(text)).replace("\n", "\\x0A")


# The characters a single-quoted piece of quote() never holds, each written as a
# double-quoted piece of one escape: no quote of either kind appears inside a piece
# (gnuplot's macro expansion reads a ' inside "..." as the start of a quoted text).
ESCAPED = {"'": '"\\047"', "\\": '"\\134"', "\n": '"\\n"'}


def quote(text):
    """A gnuplot string expression whose value is text, evaluated as nothing.

    Runs of text become single-quoted strings (gnuplot substitutes no backtick, macro or
    escape inside single quotes); a quote, a backslash and a line break become the
    double-quoted "\\047", "\\134" and "\\n", pieces that hold nothing else; the pieces
    are joined by gnuplot's ".".  (A doubled quote '' inside single quotes is not read
    as a quote everywhere by gnuplot's scanner.)  Control characters and bytes that are
    not UTF-8 are shown as \\xHH (chart_text), so no line of the script ends inside a
    string."""
    pieces, run = [], []
    for ch in chart_text(text):
        if ch in ESCAPED:
            if run:
                pieces.append("'" + "".join(run) + "'")
                run = []
            pieces.append(ESCAPED[ch])
        else:
            run.append(ch)
    if run or not pieces:
        pieces.append("'" + "".join(run) + "'")
    return ".".join(pieces)


def tic_quote(text):
    """quote() for a tic label of an explicit list, which gnuplot reads as a format of
    the tic's value (a % is written %%) and measures as enhanced text when it has
    several lines (a line break becomes a blank)."""
    return quote(text.replace("%", "%%").replace("\n", " "))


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


def checked_name(name):
    """A chart's file name without its extension: plain letters, digits, _ . - only (it
    is written into the script, relative to the folder gnuplot runs in)."""
    if not SAFE_NAME.fullmatch(name):
        raise ValueError(f"not a plain chart name: {name!r}")
    return name


def outputs(name, plot):
    """The commands that draw plot as name.png and name.svg in gnuplot's working folder."""
    lines = []
    for term, ext in (("pngcairo", "png"), ("svg", "svg")):
        opts = "dynamic background rgb 'white'" if term == "svg" else "background rgb 'white'"
        lines += [f"set terminal {term} size {WIDTH},{HEIGHT} noenhanced font 'DejaVu Sans,13' linewidth 1 {opts}",
                  f"set output '{checked_name(name)}.{ext}'", plot, "set output"]
    return lines


def capped(title, series, columns, what):
    """At most MAX_LINES lines in a chart: the first ones, the title saying how many were
    left out.  Returns (title, series, columns)."""
    if len(series) <= MAX_LINES:
        return title, series, columns
    left = len(series) - MAX_LINES
    return (f"{title}\n(the first {MAX_LINES} of {len(series)} {what}; {left} more in the table, not drawn)",
            series[:MAX_LINES], columns[:MAX_LINES])


def line_chart(name, title, xlabel, ylabel, xs, series, columns, colours=COLOURS, scale=1.0, xtics=None,
               ref=None, dashed=(), what="lines"):
    """A chart of lines over numeric xs (years, birth years), one per series, drawn as
    name.png and name.svg; at most MAX_LINES of them (capped).

    ref: (level, label or None) draws a dashed reference line under the series;
    dashed: indices of series drawn dashed.  A series with no finite value is named
    on the chart as not drawn."""
    title, series, columns = capped(title, series, columns, what)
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
    empty = [i for i, col in enumerate(columns) if not any(math.isfinite(v) for v in col)]
    if empty:
        lines.append(f"set label {quote('Not drawn, no finite values: ' + ', '.join(series[i] for i in empty))} "
                     "at graph 0.5, graph 0.92 center front tc rgb '#b00000'")
    # Lines that coincide stay visible: each has its own dash pattern and hollow marker
    # (every tenth point, the markers of successive lines shifted), so a line drawn over
    # another leaves it showing through its gaps.
    every = max(1, len(xs) // 10)
    for i, label in enumerate(series):
        if i in empty:
            continue
        dt = 2 if i in dashed else DASH_TYPES[i % len(DASH_TYPES)]
        lc = quote(colours[i % len(colours)])
        plots.append(f"$d using 1:{i + 2} with lines lw 2.5 dt {dt} lc rgb {lc} notitle")
        marks = f"($0 >= {i % every} && int($0 - {i % every}) % {every} == 0 ? ${i + 2} : NaN)"
        plots.append(f"$d using 1:{marks} with points pt {POINT_TYPES[i % len(POINT_TYPES)]} ps 1.3 lc rgb {lc} "
                     "notitle")
        plots.append(f"NaN with linespoints lw 2.5 dt {dt} pt {POINT_TYPES[i % len(POINT_TYPES)]} ps 1.3 "
                     f"lc rgb {lc} title {quote(label)}")
    if not plots:
        plots.append("NaN notitle")
    return "\n".join(lines + outputs(name, "plot " + ", \\\n     ".join(plots))) + "\n"


def find_gnuplot():
    return shutil.which(os.environ.get("GNUPLOT", "gnuplot"))


# ---------------------------------------------------------------- drawing into a folder


class ChartError(Exception):
    """A chart cannot be drawn or put in place: a one-line message."""


class Stopped(BaseException):
    """A stop signal (SIGINT, SIGTERM, SIGHUP) arrived; signum says which."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _raise_stopped(signum, _frame):
    raise Stopped(signum)


def stop_on_signals():
    """From now on SIGINT, SIGTERM and SIGHUP raise Stopped, so that a drawing under way
    ends gnuplot and removes its scratch folder before the tool exits with 128 + signal."""
    for s in STOP_SIGNALS:
        signal.signal(s, _raise_stopped)


def _scratch_prefix():
    host = re.sub(r"[^A-Za-z0-9-]", "-", socket.gethostname())[:40] or "host"
    return f"{SCRATCH_PREFIX}{host}.", f"{SCRATCH_PREFIX}{host}.{os.getpid()}."


def remove_stale_scratch(folder):
    """Removes the scratch folders of chart drawings on this machine whose process no
    longer runs (killed with SIGKILL); returns how many."""
    ours, _ = _scratch_prefix()
    removed = 0
    try:
        names = os.listdir(folder)
    except OSError:
        return 0
    for name in names:
        if not name.startswith(ours):
            continue
        pid = name[len(ours):].split(".", 1)[0]
        if not pid.isascii() or not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            os.kill(int(pid), 0)
            continue  # still running
        except ProcessLookupError:
            pass
        except (PermissionError, OverflowError, ValueError):
            continue
        path = os.path.join(folder, name)
        try:
            if stat.S_ISDIR(os.lstat(path).st_mode):
                shutil.rmtree(path)
                removed += 1
        except OSError:
            pass
    return removed


def check_targets(folder, files):
    """Every name a chart will take is absent or a regular file: a link, a folder, a
    pipe or a device is refused (ChartError) and left alone."""
    for f in files:
        path = os.path.join(folder, f)
        try:
            mode = os.lstat(path).st_mode
        except FileNotFoundError:
            continue
        except OSError as e:
            raise ChartError(f"{printable(shown(path))}: cannot be checked: {e.strerror}") from None
        if not stat.S_ISREG(mode):
            kind = ("a symbolic link" if stat.S_ISLNK(mode) else "a folder" if stat.S_ISDIR(mode) else
                    "a pipe" if stat.S_ISFIFO(mode) else "a socket" if stat.S_ISSOCK(mode) else "a device")
            raise ChartError(f"{printable(shown(path))}: is {kind}, not a regular file; "
                             "not replaced (remove it to draw this chart)")


def complete(path):
    """Whether a drawn file is whole: a PNG ends with its IEND chunk, an SVG with </svg>."""
    try:
        with open(path, "rb") as f:
            st = os.fstat(f.fileno())
            if not stat.S_ISREG(st.st_mode) or st.st_size == 0:
                return False
            f.seek(max(0, st.st_size - 64))
            tail = f.read()
            if path.endswith(".png"):
                f.seek(0)
                return f.read(8) == PNG_SIGNATURE and tail.endswith(b"IEND\xaeB`\x82")
            return tail.rstrip().endswith(b"</svg>")
    except OSError:
        return False


def _die_with_parent():
    """In gnuplot's process before it starts: end it when the tool ends (even by SIGKILL)."""
    if _LIBC is not None:
        _LIBC.prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG
    for s in STOP_SIGNALS:
        signal.signal(s, signal.SIG_DFL)


def run_gnuplot(gnuplot, script, cwd):
    """Runs the script in cwd; ChartError with gnuplot's last words when it fails.  On a
    stop signal gnuplot is ended and waited for before Stopped goes on."""
    try:
        proc = subprocess.Popen([gnuplot], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=cwd, preexec_fn=_die_with_parent)
    except OSError as e:
        raise ChartError(f"gnuplot cannot run ({printable(gnuplot)}): {e.strerror}") from None
    try:
        _, err = proc.communicate(script.encode("utf-8"))
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    if proc.returncode != 0:
        lines = err.decode("utf-8", "replace").strip().splitlines()[-2:]
        detail = printable(" ".join(ln.strip() for ln in lines))
        how = (f"exit status {proc.returncode}" if proc.returncode > 0 else f"signal {-proc.returncode}")
        raise ChartError(f"gnuplot failed ({how}): {detail}")


def draw(gnuplot, folder, script, files):
    """Draws the charts of script (each written by a 'set output' of a plain name) and
    puts them in folder, each only when it is complete.  files: the names the script
    writes, or (name the script writes, name in folder) pairs.

    gnuplot runs in a scratch folder of its own inside folder (created afresh, mode 0700)
    and writes there; no path reaches the script.  Every chart is then checked whole and
    renamed over its name in folder, with the stop signals held back: a failure or a
    stop leaves the earlier charts as they were.  A name held by a link, a folder, a
    pipe or a device is refused before anything is drawn.  Returns the paths written."""
    pairs = [f if isinstance(f, tuple) else (f, f) for f in files]
    targets = [t for _, t in pairs]
    remove_stale_scratch(folder)
    check_targets(folder, targets)
    _, prefix = _scratch_prefix()
    try:
        scratch = tempfile.mkdtemp(prefix=prefix, dir=folder)
    except OSError as e:
        raise ChartError(f"{printable(shown(folder))}: cannot draw charts there: {e.strerror}") from None
    try:
        run_gnuplot(gnuplot, script, scratch)
        bad = [f for f, _ in pairs if not complete(os.path.join(scratch, f))]
        if bad:
            raise ChartError(f"gnuplot did not write {', '.join(bad)} whole (a full disk?); "
                             "the earlier charts are kept")
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            check_targets(folder, targets)
            written = []
            for f, t in pairs:
                target = os.path.join(folder, t)
                try:
                    os.rename(os.path.join(scratch, f), target)
                except OSError as e:
                    raise ChartError(f"{printable(shown(target))}: cannot be put in place: {e.strerror}") from None
                written.append(target)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        return written
    finally:
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)  # (a stop waits for the cleaning)
        try:
            shutil.rmtree(scratch, ignore_errors=True)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)


def shown(path):
    """A path as a message shows it: relative to the working folder when inside it."""
    try:
        rel = os.path.relpath(path)
    except ValueError:
        return path
    return path if rel.startswith("..") else rel


class UsageError(Exception):
    """A bad command line: a one-line message (exit status 2)."""


def parse_options(args, flags=(), valued=()):
    """(options, positionals) of a tool's command line: flags take no value, valued
    options the next argument or the text after "=", in any order before "--"; after
    "--" every argument is a positional one (a folder named -x).  A flag given twice
    counts once; a valued option given twice, or an unknown one, is a UsageError."""
    options, positionals = {}, []
    i = 0
    while i < len(args):
        a = args[i]
        i += 1
        if a == "--":
            positionals += args[i:]
            break
        if not a.startswith("-") or a == "-":
            positionals.append(a)
            continue
        name, eq, value = a.partition("=")
        if name in flags and not eq:
            options[name] = True
        elif name in valued:
            if not eq:
                if i >= len(args):
                    raise UsageError(f"{name} needs a value")
                value = args[i]
                i += 1
            if name in options:
                raise UsageError(f"{name} given twice")
            options[name] = value
        else:
            raise UsageError(f"unknown option {printable(a)[:80]} (a path that starts with '-' goes after --)")
    return options, positionals


def titled(title, label):
    return f"{title}\n{label}" if label else title


def scenario_title(name):
    return SCENARIO_NAMES.get(name, name)


def comparison_title(column):
    """reform_2011_vs_1999 -> "2011 reform vs 1999 reform", mine_vs_reform_2013 -> "mine vs
    2013 reform" (a [[compare]] column); a user's reform keeps its name."""
    reform, sep, reference = column.rpartition("_vs_")
    if not sep:
        return column
    reference = {"baseline": "no reform", "1999": "1999 reform"}.get(reference, scenario_title(reference))
    return f"{scenario_title(reform)} vs {reference}"


def column_label(column):
    """(plain name, unit as drawn, scale) of a column of the study's tables; a welfare
    comparison is a change in %, anything else keeps its name."""
    if column in COLUMNS:
        return COLUMNS[column]
    if "_vs_" in column:
        return (f"Welfare change, {comparison_title(column)}", "% of consumption in every remaining year", 1.0)
    return (column, column, 1.0)


# ---------------------------------------------------------------- demography charts


def pyramid_chart(name, title, ages, series, columns):
    """The population by age of a few years as a pyramid outline: age upwards, the
    population (thousands) across, one line per series (a year), drawn as name.png and
    name.svg; at most MAX_LINES of them.  columns[i][k] is the population of ages[k]."""
    title, series, columns = capped(title, series, columns, "years")
    lines = [datablock("d", ages, columns)] + style(title, "Population, thousands", "Age")
    lines += [f"set yrange [{ages[0]}:{ages[-1]}]", "set ytics 10 nomirror", "set xtics nomirror",
              "set xrange [0:*]", "set offsets 0, graph 0.05, 0, 0"]
    plots = []
    for i, label in enumerate(series):
        if not any(math.isfinite(v) for v in columns[i]):
            continue
        lc = quote(COLOURS[i % len(COLOURS)])
        plots.append(f"$d using {i + 2}:1 with steps lw 2.5 dt {DASH_TYPES[i % len(DASH_TYPES)]} lc rgb {lc} "
                     f"title {quote(label)}")
    if not plots:
        plots.append("NaN notitle")
    return "\n".join(lines + outputs(name, "plot " + ", \\\n     ".join(plots))) + "\n"


def dependency_chart(name, title, years, series, columns):
    """The old-age dependency ratio (65-99 per 20-64, in %) over years, one line per series
    (a demographic variant or a study)."""
    label, unit, scale = COLUMNS["old_age_dependency"]
    return line_chart(name, titled(label, title), "Year", unit, years, series, columns, scale=scale,
                      what="variants")
