"""Shared helpers of the report tests: small tables written in code, the project's binaries."""

import gzip
import os
import shutil
import subprocess
import sys

import pytest

REPORT_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(REPORT_DIR)
REPORT_TOOL = os.path.join(REPORT_DIR, "check_inputs_report")
sys.path.insert(0, REPORT_DIR)


def write_table(path, header, rows):
    """Writes a tab-separated gzip table; values are written as given (strings as they would be
    printed by the run)."""
    with gzip.open(path, "wt") as f:
        f.write("\t".join(header) + "\n")
        for row in rows:
            f.write("\t".join(str(v) for v in row) + "\n")


def read_tsv(path):
    with open(path) as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    header, rows = lines[0], lines[1:]
    return [dict(zip(header, r)) for r in rows]


def run_report(*args):
    proc = subprocess.run(["/usr/bin/python3", REPORT_TOOL, *args], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    return proc


def _binary(env_name, name):
    path = os.environ.get(env_name) or os.path.join(ROOT, "build", name)
    return path if os.path.isfile(path) and os.access(path, os.X_OK) else None


@pytest.fixture(scope="session")
def binaries():
    check = _binary("CHECK_INPUTS_BIN", "check_inputs")
    sim = _binary("SIMULATE_COHORT_BIN", "simulate_cohort")
    if not check or not sim:
        pytest.skip("check_inputs and simulate_cohort not built (set CHECK_INPUTS_BIN and SIMULATE_COHORT_BIN)")
    return check, sim


def chromium_path():
    return shutil.which("chromium")
