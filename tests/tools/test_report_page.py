"""report.html in a real browser: a study's page is opened as file:// in headless
Chromium, driven by chromedriver over its HTTP WebDriver protocol (urllib + json).

- The page of a study of the built-in scenarios loads with no console error, every
  chart is an image of non-zero size, and its screenshot is taken (REPORT_SCREENSHOT
  names where it goes; docs/example_report.png is one).
- A reform titled with quotes, a script element, an entity and unicode: the page's
  text holds the title literally, no script element exists, the charts still render,
  and the study focused on that reform's comparison draws only its scenarios.

Usage: test_report_page.py PROGRAM   (the olg_pensions executable)
Needs chromium, chromium-driver and gnuplot (tools/install-deps): skipped (77)
without them, except in CI, where their absence is a failure.
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from tool_needed import needed  # noqa: E402

PROGRAM = None
NASTY = "He said \"no\" <script>alert(1)</script> &amp; Zażółć 名前 ✓ 'x'"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    """One chromedriver and one headless Chromium session."""

    def __init__(self, profile):
        self.port = free_port()
        self.driver = subprocess.Popen(["chromedriver", f"--port={self.port}"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        for _ in range(600):  # (up to 30 s on a busy machine)
            try:
                if self._call("GET", "/status")["value"]["ready"]:
                    break
            except (urllib.error.URLError, ConnectionError, KeyError):
                pass
            time.sleep(0.05)
        else:
            self.close()
            raise RuntimeError("chromedriver did not start")
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--window-size=1300,2000"]
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": shutil.which("chromium"), "args": args},
            "goog:loggingPrefs": {"browser": "ALL"}}}}
        try:
            self.session = self._call("POST", "/session", caps)["value"]["sessionId"]
        except BaseException:
            self.close()
            raise

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read()[:300]!r}") from None

    def call(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)["value"]

    def open(self, path):
        self.call("POST", "/url", {"url": "file://" + os.path.abspath(path)})

    def run(self, script):
        return self.call("POST", "/execute/sync", {"script": script, "args": []})

    def console(self):
        return self.call("POST", "/se/log", {"type": "browser"})

    def screenshot(self, path, height=None):
        """The top of the page, `height` pixels of it (default: the window's)."""
        if height:
            self.call("POST", "/window/rect", {"width": 1300, "height": height})
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("GET", "/screenshot")))

    def close(self):
        try:
            if getattr(self, "session", None):
                self._call("DELETE", f"/session/{self.session}")
        finally:
            self.driver.terminate()
            self.driver.wait(timeout=30)


# What the page shows: the console, every chart's size, its text, its scripts.
INSPECT = """
const imgs = Array.from(document.querySelectorAll('img, svg'));
return {
  charts: imgs.map(e => { const r = e.getBoundingClientRect();
    return {alt: e.getAttribute('alt'), complete: e.complete === undefined ? true : e.complete,
            natural: e.naturalWidth === undefined ? r.width : e.naturalWidth, width: r.width, height: r.height}; }),
  text: document.body.innerText,
  title: document.title,
  scripts: document.getElementsByTagName('script').length,
  alerted: window.__alerted === true
};"""


def study(out, *extra):
    r = subprocess.run([PROGRAM, "--data", os.path.join(SOURCE, "data"), "--out", out, "--quiet", *extra],
                       capture_output=True, text=True, timeout=1200)
    if r.returncode != 0:
        raise AssertionError(f"the study failed ({r.returncode}): {r.stderr[-2000:]}")
    with open(os.path.join(out, "manifest.json"), encoding="utf-8") as f:
        return json.load(f)


class ReportPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="olg_report_")
        cls.browser = Browser(os.path.join(cls.tmp, "profile"))

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def inspect(self, page):
        self.browser.open(page)
        seen = self.browser.run(INSPECT)
        seen["console"] = [e for e in self.browser.console() if e.get("level") in ("SEVERE", "WARNING")]
        return seen

    def assert_charts_render(self, seen, at_least):
        self.assertGreaterEqual(len(seen["charts"]), at_least)
        for c in seen["charts"]:
            self.assertTrue(c["complete"] and c["natural"] > 0 and c["width"] > 0 and c["height"] > 0, c)

    def test_the_page_of_the_default_study_loads_clean(self):
        out = os.path.join(self.tmp, "default")
        manifest = study(out)
        page = os.path.join(out, "report.html")
        self.assertIn(os.path.join(out, "report.html"), [os.path.abspath(p) for p in manifest["outputs"]])
        seen = self.inspect(page)
        self.assertEqual(seen["console"], [])
        self.assert_charts_render(seen, 10)
        self.assertEqual(seen["scripts"], 0)
        for text in ("The question", "2013 reform against 1999 reform", "Who gains and who loses",
                     "Why pension spending moves", "Solvers and their accuracy", "_data_gamma.txt"):
            self.assertIn(text, seen["text"])
        shot = os.environ.get("REPORT_SCREENSHOT") or os.path.join(self.tmp, "report.png")
        self.browser.screenshot(shot, height=3300)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_a_title_of_any_text_is_shown_as_text(self):
        out = os.path.join(self.tmp, "titled")
        config = os.path.join(self.tmp, "titled.toml")
        with open(config, "w", encoding="utf-8") as f:
            f.write('[run]\nscenarios = ["mine"]\n[report]\ncompare = ["mine_vs_1999"]\n'
                    'welfare_first_born = 1950\nwelfare_last_born = 2050\n'
                    f'[[reform]]\nname = "mine"\nyear = 2030\npens_index = 0.5\ntitle = {json.dumps(NASTY)}\n')
        manifest = study(out, "--config", config)
        self.assertIn(NASTY, [s.get("title") for s in manifest["scenarios"]])
        seen = self.inspect(os.path.join(out, "report.html"))
        self.assertEqual(seen["console"], [])
        self.assertEqual(seen["scripts"], 0)
        self.assertFalse(seen["alerted"])
        self.assertIn(NASTY, seen["text"])
        self.assertIn(NASTY, seen["title"])
        self.assertIn(f"{NASTY} against 1999 reform", seen["text"])
        self.assert_charts_render(seen, 10)
        # The focus: the charts draw the reform and the 1999 reform, not the baseline.
        with open(os.path.join(out, "chart_capital.svg"), encoding="utf-8") as f:
            svg = f.read()
        self.assertNotIn("No 1999 reform", svg)
        self.assertIn("Zażółć 名前", svg)


if __name__ == "__main__":
    needed([("gnuplot", "gnuplot-nox"), ("chromium", "chromium"), ("chromedriver", "chromium-driver")])
    if len(sys.argv) < 2:
        print("usage: test_report_page.py PROGRAM", file=sys.stderr)
        sys.exit(2)
    PROGRAM = sys.argv.pop(1)
    unittest.main()
