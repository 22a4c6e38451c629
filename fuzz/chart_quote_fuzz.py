#!/usr/bin/env python3
"""Fuzzing of the chart scripts' quoting (quote() in tools/olg_charts.py), standard library only.

  fuzz/chart_quote_fuzz.py [--seconds N] [--seed N] [--batch N] [--out DIR] [--replay]

Throws random and hostile texts (backticks, $(...), system("..."), quotes, backslashes,
line breaks, control characters, bytes that are not UTF-8, macros, very long texts) at
quote() and checks, for every text, the structure of the result:

  * it is single-quoted strings with no quote or backslash inside and the double-quoted
    pieces "\\047", "\\134" and "\\n", joined by ".", and nothing else, so no backtick,
    $ or macro stands outside single quotes, where gnuplot would evaluate it;
  * it holds no control character (no line of the script ends inside it);
  * read back by those rules it is chart_text(text), the text as the chart shows it.

Every --batch texts (default 200) also go through gnuplot itself, in a scratch folder,
each in the places the charts put text (print, set title, set label, a plot's title,
a tic label through tic_quote())
with the payloads aimed at creating a marker file: gnuplot must print each text back
exactly, report no error, and create no file.  The committed corpus
(fuzz/corpus/chart_quote/, one text per file, bytes read with surrogateescape) is run
first; --replay runs only it.  A finding is written to DIR (default
build-fuzz/chart_quote) as crash-<sha1> and the run exits with status 1.

Exit status: 0 nothing found, 1 a finding, 2 bad usage or no gnuplot.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus", "chart_quote")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import olg_charts  # noqa: E402

MARKER = "PWNED"
FRAGMENTS = [
    "`", "``", "`touch PWNED`", "$(touch PWNED)", "${x}", "$x", "system(\"touch PWNED\")", "system('touch PWNED')",
    "'", "''", "'''", '"', '""', "\\", "\\\\", "\\'", "\\\"", "\\n", "\n", "\r", "\r\n", "\t", "\0", "\x1b[31m",
    "\x7f", "\x85", "\u2028", "@", "@x", "@MARK", ";", "; system('touch PWNED');", "#", "{", "}", "{}", "{= 1 =}",
    "<", ">", "|", "&", "!", "touch PWNED", "print", "set output", "EOD", "$d", ".", ":", ",", "(", ")", "=",
    "\udcff", "\udc80", "\ud800", "\U0001F600", "ż", "Ł", "ą", "€", " ", "x", "0", "\"`touch PWNED`\"",
    "'`touch PWNED`'", "' . system('touch PWNED') . '", "\" . system(\"touch PWNED\") . \"", "\\\n",
]


# What gnuplot may say while drawing a long tic label: no finding.
ROOM = re.compile(r"\s*line \d+: warning: difficulty making room for xtic labels")
PIECES = {'"\\047"': "'", '"\\134"': "\\", '"\\n"': "\n"}


def parse(quoted):
    """The value of quoted read by gnuplot's rules for what quote() may produce; None
    when it holds anything else (then gnuplot could read part of it as code): pieces
    joined by ".", each a single-quoted string with no quote or backslash inside, or one
    of the double-quoted pieces "\\047", "\\134" and "\\n"."""
    value, i, n = [], 0, len(quoted)
    while True:
        if quoted.startswith("'", i):
            j = quoted.find("'", i + 1)
            if j < 0:
                return None
            if "\\" in quoted[i + 1:j]:
                return None
            value.append(quoted[i + 1:j])
            i = j + 1
        else:
            piece = next((p for p in PIECES if quoted.startswith(p, i)), None)
            if piece is None:
                return None
            value.append(PIECES[piece])
            i += len(piece)
        if i == n:
            return "".join(value)
        if quoted[i] != ".":
            return None
        i += 1


def structural_fault(text):
    """What is wrong with quote(text), or None."""
    try:
        q = olg_charts.quote(text)
    except Exception as e:  # noqa: BLE001  (a finding, whatever it is)
        return f"quote raised {type(e).__name__}: {e}"
    if any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or 0xD800 <= ord(c) <= 0xDFFF for c in q):
        return f"a control character or surrogate in {q!r}"
    value = parse(q)
    if value is None:
        return f"not single-quoted pieces and escapes joined by '.': {q!r}"
    if value != olg_charts.chart_text(text):
        return f"reads back as {value!r}, not {olg_charts.chart_text(text)!r}"
    try:
        q.encode("utf-8")
    except UnicodeEncodeError as e:
        return f"not UTF-8: {e}"
    return None


def gnuplot_fault(gnuplot, texts):
    """Runs texts through gnuplot (print, title, label, a plot's title) in a scratch
    folder: (index or None, what is wrong) or None."""
    sep = "<<end of case>>"
    # (MARK: a string variable a macro @MARK would expand, which the printed text shows)
    lines = ["MARK = 'expanded'", "set terminal svg noenhanced", "set output '/dev/null'", "set xrange [0:1]", "set yrange [0:1]", "set key noenhanced"]
    for t in texts:
        q = olg_charts.quote(t)
        lines += [f"set title {q} noenhanced", f"set label {q} at 0,0 noenhanced", f"set xtics ({olg_charts.tic_quote(t)} 0) noenhanced",
                  f"plot x title {q}", "unset label", "set xtics autofreq", f"print {q}", f"print '{sep}'"]
    script = "\n".join(lines) + "\n"
    with tempfile.TemporaryDirectory(prefix="chart_quote_fuzz_") as d:
        proc = subprocess.run([gnuplot], input=script.encode("utf-8"), cwd=d, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        made = sorted(os.listdir(d))
    if made:
        return None, f"gnuplot created {made}"
    err = proc.stderr.decode("utf-8", "replace")
    if proc.returncode != 0:
        return None, f"gnuplot exit status {proc.returncode}: {err[-300:]}"
    got = err.split(sep + "\n")
    if got[-1] != "":
        return None, f"gnuplot said more than the texts: {got[-1][:300]!r}"
    for k, (t, printed) in enumerate(zip(texts, got[:-1])):
        want = olg_charts.chart_text(t) + "\n"
        before = printed[:-len(want)] if printed.endswith(want) else None
        if before is None or any(not ROOM.fullmatch(w) for w in before.splitlines()):
            return k, f"gnuplot printed {printed!r} for {t!r}"
    if len(got) - 1 != len(texts):
        return None, f"gnuplot printed {len(got) - 1} texts of {len(texts)}"
    return None


def random_text(rng):
    kind = rng.random()
    if kind < 0.5:
        parts = [rng.choice(FRAGMENTS) for _ in range(rng.randint(1, 12))]
    elif kind < 0.75:
        raw = bytes(rng.randrange(256) for _ in range(rng.randint(0, 40)))
        parts = [raw.decode("utf-8", "surrogateescape")]
    elif kind < 0.95:
        parts = [chr(rng.choice([rng.randrange(0x20, 0x7F), rng.randrange(0, 0x20), rng.randrange(0x7F, 0x800),
                                 rng.randrange(0x800, 0x110000)])) for _ in range(rng.randint(0, 30))]
    else:
        parts = [rng.choice(FRAGMENTS) * rng.randint(100, 3000)]
    return "".join(parts)


def corpus():
    out = []
    for name in sorted(os.listdir(CORPUS)):
        with open(os.path.join(CORPUS, name), "rb") as f:
            out.append((name, f.read().decode("utf-8", "surrogateescape")))
    return out


def save(out, text, why):
    os.makedirs(out, exist_ok=True)
    try:
        data = text.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        data = text.encode("utf-8", "surrogatepass")  # a lone surrogate no file name gives
    path = os.path.join(out, "crash-" + hashlib.sha1(data).hexdigest())
    with open(path, "wb") as f:
        f.write(data)
    print(f"finding: {why}\n  written to {path}", file=sys.stderr)


def check_batch(gnuplot, texts, out):
    for t in texts:
        why = structural_fault(t)
        if why:
            save(out, t, why)
            return False
    fault = gnuplot_fault(gnuplot, texts)
    if fault:
        k, why = fault
        save(out, texts[k] if k is not None else "\n".join(texts), why)
        return False
    return True


def main(argv):
    p = argparse.ArgumentParser(prog="chart_quote_fuzz.py", description="Fuzzing of the chart scripts' quoting.")
    p.add_argument("--seconds", type=float, default=60.0)
    p.add_argument("--seed", type=int)
    p.add_argument("--batch", type=int, default=200)
    p.add_argument("--out", default=os.path.join(ROOT, "build-fuzz", "chart_quote"))
    p.add_argument("--replay", action="store_true", help="only the committed corpus")
    args = p.parse_args(argv[1:])
    gnuplot = olg_charts.find_gnuplot()
    if not gnuplot:
        print("chart_quote_fuzz: gnuplot not found (apt-get install gnuplot-nox)", file=sys.stderr)
        return 2
    cases = corpus()
    if not check_batch(gnuplot, [t for _, t in cases], args.out):
        return 1
    print(f"corpus: {len(cases)} texts held")
    if args.replay:
        return 0
    seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    rng = random.Random(seed)
    start, runs, batches = time.monotonic(), 0, 0
    while time.monotonic() - start < args.seconds:
        texts = [random_text(rng) for _ in range(args.batch)]
        if not check_batch(gnuplot, texts, args.out):
            print(f"seed {seed}: a finding after {runs} texts", file=sys.stderr)
            return 1
        runs += len(texts)
        batches += 1
    print(f"seed {seed}: {runs} texts in {time.monotonic() - start:.0f} s, each checked structurally and "
          f"through gnuplot ({batches} runs of gnuplot): nothing found")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
