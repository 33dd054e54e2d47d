"""Runs a reproduction in a child interpreter: code that once dereferenced freed or foreign memory
must end there with a result or an ordinary Python exception, not take the test run with it."""

import subprocess
import sys
import textwrap


def run_child(code, timeout=300):
    """The finished child (stdout, stderr, returncode) of `code`, dedented; PYTHONPATH passes on."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )
