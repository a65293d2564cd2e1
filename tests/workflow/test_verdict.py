"""The verdict, the workflow's last step: which summaries fail the run under fail_on fail and
attention, and the one line that says why."""

import os
import subprocess
import sys

import pytest

from conftest import REPO, columns

VERDICT = os.path.join(REPO, "workflow", "scripts", "verdict.py")


def row(chrom, status, notes="", error=""):
    return [chrom, status, "0" if status in ("pass", "attention") else "1", "100", "0", error, notes]


MISALIGNED = "LRR rows misaligned from .bim line 5 (rs5; 20 variants of the chromosome from there, score 40)"


@pytest.mark.parametrize("rows, fail_on, line", [
    ([row("1", "pass"), row("Y", "not checked", error="chromosome Y: not analysed")], "fail", None),
    ([row("1", "pass"), row("Y", "not checked", error="chromosome Y: not analysed")], "attention", None),
    ([row("1", "pass"), row("2", "attention", MISALIGNED)], "fail", None),
    ([row("1", "pass"), row("2", "attention", MISALIGNED)], "attention",
     f"fail_on: attention: chromosome 2 (of 2) passed with notes to read: 2: {MISALIGNED}"),
    ([row("1", "attention", "a"), row("2", "attention", "b"), row("3", "pass")], "attention",
     "fail_on: attention: chromosomes 1, 2 (of 3) passed with notes to read: 1: a; 2: b"),
    # A failure is named first, whatever fail_on says.
    ([row("1", "fail", error="ERROR: x"), row("2", "attention", "a")], "attention",
     "check_inputs failed on chromosome 1 (of 2)"),
    ([row("1", "fail", error="ERROR: x"), row("2", "fail", error="ERROR: y")], "fail",
     "check_inputs failed on every chromosome: 1, 2 (of 2)"),
])
def test_what_fails_the_run(tmp_path, rows, fail_on, line):
    summary, out = tmp_path / "summary.tsv", tmp_path / "passed"
    summary.write_text("\t".join(columns.SUMMARY) + "\n" + "".join("\t".join(r) + "\n" for r in rows))
    r = subprocess.run([sys.executable, VERDICT, "--fail-on", fail_on, str(summary), str(out)],
                       capture_output=True, text=True)
    assert r.stdout == ""
    if line is None:
        assert r.returncode == 0 and r.stderr == "" and out.exists(), r.stderr
    else:
        assert r.returncode == 1 and not out.exists()
        assert r.stderr.startswith(line) and r.stderr.count("\n") == 1, r.stderr


def test_a_damaged_summary_is_one_error_line(tmp_path):
    summary = tmp_path / "summary.tsv"
    summary.write_text("\t".join(columns.SUMMARY) + "\n1\tpass\n")
    r = subprocess.run([sys.executable, VERDICT, str(summary), str(tmp_path / "passed")],
                       capture_output=True, text=True)
    assert r.returncode == 1 and r.stderr == f"ERROR: {summary}: a row without the 7 columns of a summary\n"
