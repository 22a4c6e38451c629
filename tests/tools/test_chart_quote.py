#!/usr/bin/env python3
"""The chart scripts' quoting: its exact form, and the committed fuzz corpus
(fuzz/corpus/chart_quote/) replayed through the harness's checks, structurally and
through gnuplot itself.

Exit status 77 (skipped) when gnuplot is missing outside CI; in CI a missing gnuplot
is a failure.
"""

import importlib.util
import os
import sys
import unittest
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_needed import needed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
found = importlib.util.spec_from_file_location("chart_quote_fuzz", os.path.join(ROOT, "fuzz", "chart_quote_fuzz.py"))
fuzz = importlib.util.module_from_spec(found)
found.loader.exec_module(fuzz)
charts = fuzz.olg_charts


class Quoting(unittest.TestCase):
    def test_exact_form(self):
        cases = {
            "": "''",
            "plain text": "'plain text'",
            "x`touch y`$(z)": "'x`touch y`$(z)'",
            "it's": "'it'.\"\\047\".'s'",
            "''": "\"\\047\".\"\\047\"",
            "a\\": "'a'.\"\\134\"",
            "two\nlines": "'two'.\"\\n\".'lines'",
            "esc\x1b del\x7f": "'esc'.\"\\134\".'x1B del'.\"\\134\".'x7F'",
            "not UTF-8 \udcff": "'not UTF-8 '.\"\\134\".'xFF'",
            "zażółć €": "'zażółć €'",
        }
        for text, want in cases.items():
            with self.subTest(text=text):
                self.assertEqual(charts.quote(text), want)
        self.assertEqual(charts.tic_quote("50% of\nall"), "'50%% of all'")
        self.assertEqual(charts.printable("a\nb\x1b[2J\udcfe"), "a\\x0Ab\\x1B[2J\\xFE")

    def test_corpus_holds(self):
        cases = fuzz.corpus()
        self.assertTrue(cases)
        for name, text in cases:
            with self.subTest(name):
                self.assertIsNone(fuzz.structural_fault(text))
        self.assertIsNone(fuzz.gnuplot_fault(charts.find_gnuplot(), [t for _, t in cases]))

    def test_the_checks_see_the_quoting_of_earlier_versions(self):
        # Double quotes, a backslash and a quote escaped, a backtick not: gnuplot runs it.
        def old(text):
            return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'
        real = charts.quote
        charts.quote = old
        try:
            self.assertIn("not single-quoted pieces", fuzz.structural_fault("x"))
            self.assertEqual(fuzz.gnuplot_fault(charts.find_gnuplot(), ["x`touch PWNED`"]),
                             (None, "gnuplot created ['PWNED']"))
        finally:
            charts.quote = real
        self.assertIsNone(fuzz.parse("'it''s'"))  # a doubled quote: refused, gnuplot does not always read it


if __name__ == "__main__":
    needed([("gnuplot", "gnuplot-nox")])
    unittest.main(verbosity=2)
