"""The guard the tool tests share: a test program that needs an outside tool (gnuplot,
GNU parallel) skips itself (exit status 77, which CTest counts as skipped) when the
tool is missing, except in CI, where its absence is a failure (CI installs it)."""
import os
import shutil
import sys


def needed(tools):
    """tools: (command, Debian package) pairs; GNUPLOT in the environment names gnuplot."""
    for tool, package in tools:
        if not shutil.which(os.environ.get(tool.upper(), tool) if tool == "gnuplot" else tool):
            msg = f"{tool} not found (apt-get install {package})"
            if os.environ.get("CI"):
                print(f"FAIL: {msg}; CI installs it", file=sys.stderr)
                sys.exit(1)
            print(f"SKIP: {msg}", file=sys.stderr)
            sys.exit(77)
