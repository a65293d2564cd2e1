"""The terminal filter of check_inputs_workflow on Snakemake's stderr as Snakemake 7 writes it:
what reaches the terminal of each failure, interruption and Snakemake error block."""

import io
import os
import subprocess
import sys

import pytest

from conftest import REPO

sys.path.insert(0, os.path.join(REPO, "workflow", "scripts"))
import terminal  # noqa: E402

COPY = ".snakemake/log/x.check_inputs_workflow.log"
JOB = """[Sat Jan  2 08:18:40 2027]
rule check:
    input: out/split/chr2.bed
    jobid: 7
    wildcards: chrom=2
"""
LOG = "Complete log: " + COPY
ERROR_IN_CHECK = """[Sat Jan  2 08:18:41 2027]
Error in rule check:
    jobid: 7
    input: out/split/chr2.bed
    log: out/logs/check/chr2.log (check log file(s) for error details)

RuleException:
CalledProcessError in file /w/workflow/rules/check.smk, line 37:
Command 'set -euo pipefail;  /usr/bin/python3 /w/.snakemake/scripts/tmpab.check_chromosome.py' returned non-zero exit status 1.
  File "/w/workflow/rules/check.smk", line 37, in __rule_check
  File "/usr/lib/python3.11/concurrent/futures/thread.py", line 58, in run
"""
SHUTDOWN = """Shutting down, this might take some time.
Exiting because a job execution failed. Look above for error message
Complete log: .snakemake/log/2027-01-02T081839.301584.snakemake.log
"""
TRACEBACK = """Traceback (most recent call last):
  File "/w/.snakemake/scripts/tmpab.sex_check.py", line 3, in <module>
    import pickle
{}
"""
KEYBOARD = TRACEBACK.format("KeyboardInterrupt")

CASES = {
    "a step's own ERROR line, Snakemake's block dropped": (
        JOB + "ERROR: out/chr2/check_inputs.log: No space left on device\n" + ERROR_IN_CHECK + SHUTDOWN,
        ["ERROR: out/chr2/check_inputs.log: No space left on device", LOG]),
    "the outputs Snakemake removes: not listed": (
        "ERROR: [Errno 21] Is a directory: 'out/summary.tsv'\n" + ERROR_IN_CHECK
        + "Removing output files of failed job merge since they might be corrupted:\nout/summary.tsv\n"
        "Skipped removing non-empty directory out/summary.tsv\n" + SHUTDOWN,
        ["ERROR: [Errno 21] Is a directory: 'out/summary.tsv'", LOG]),
    "a step that failed without a word: one line with its log": (
        JOB + ERROR_IN_CHECK + SHUTDOWN,
        ["ERROR: the check step failed; its log: out/logs/check/chr2.log; the whole output: " + COPY, LOG]),
    "an unexpected traceback: its exception line": (
        JOB + TRACEBACK.format("ZeroDivisionError: division by zero") + ERROR_IN_CHECK + SHUTDOWN,
        ["ERROR: unexpected ZeroDivisionError: division by zero; the whole output: " + COPY, LOG]),
    "a chained traceback: the last exception only": (
        TRACEBACK.format("KeyError: 'x'") + "\nDuring handling of the above exception, another exception occurred:\n\n"
        + TRACEBACK.format("OSError: [Errno 28] No space left on device") + SHUTDOWN,
        ["ERROR: unexpected OSError: [Errno 28] No space left on device; the whole output: " + COPY, LOG]),
    "a config error: the message without its frames": (
        "WorkflowError in file /w/workflow/rules/common.smk, line 52:\nconfig key `chromosomes`: not in c.bim: 9\n"
        '  File "/w/workflow/Snakefile", line 10, in <module>\n  File "/w/workflow/rules/common.smk", line 52, in <module>\n',
        ["ERROR: config key `chromosomes`: not in c.bim: 9"]),
    "the preflight's list: one line per problem": (
        "WorkflowError in file /w/workflow/rules/common.smk, line 249:\n2 problem(s) with the inputs, nothing run:\n"
        "  data/c.chr3.imputed2.sample: not found beside data/c.chr3.imputed2.bgen\n"
        "  data/c.bim: column 3 reaches 250, more than any chromosome's length in Morgans\n"
        '  File "/w/workflow/Snakefile", line 10, in <module>\n',
        ["ERROR: 2 problem(s) with the inputs, nothing run:",
         "ERROR: data/c.chr3.imputed2.sample: not found beside data/c.chr3.imputed2.bgen",
         "ERROR: data/c.bim: column 3 reaches 250, more than any chromosome's length in Morgans"]),
    "missing inputs: one line naming them": (
        "Building DAG of jobs...\nMissingInputException in rule check in file /w/workflow/rules/check.smk, line 7:\n"
        "Missing input files for rule check:\n    output: out/chr2/check_inputs.log\n    wildcards: chrom=2\n"
        "    affected files:\n        data/c.chr2.phased.haps.gz\n",
        ["Building DAG of jobs...",
         "ERROR: Missing input files for rule check: output: out/chr2/check_inputs.log wildcards: chrom=2 "
         "affected files: data/c.chr2.phased.haps.gz"]),
    "Ctrl-C: the jobs' tracebacks and blocks dropped, one line to end": (
        JOB + "Terminating processes on user request, this might take some time.\n" + KEYBOARD + KEYBOARD
        + ERROR_IN_CHECK + "Complete log: .snakemake/log/a.snakemake.log\n",
        [LOG, terminal.INTERRUPTED]),
    "Ctrl-C in a job's preamble before Snakemake says so": (
        JOB + KEYBOARD + "Terminating processes on user request, this might take some time.\n",
        [terminal.INTERRUPTED]),
    "the verdict, which prints its log itself": (
        "check_inputs failed on chromosome 2 (of 3): see out/summary.tsv\n[Sat Jan  2 08:18:41 2027]\n"
        "Error in rule verdict:\n    jobid: 1\n    log: out/logs/verdict.log (check log file(s) for error details)\n\n"
        + SHUTDOWN,
        ["check_inputs failed on chromosome 2 (of 3): see out/summary.tsv", LOG]),
}


@pytest.mark.parametrize("stream, expected", CASES.values(), ids=CASES.keys())
def test_what_reaches_the_terminal(stream, expected):
    out = io.StringIO()
    f = terminal.Filter(out, COPY)
    for line in stream.splitlines():
        f.line(line)
    f.finish()
    # Snakemake's job lines pass; the failure lines are those expected, in order.
    shown = [x for x in out.getvalue().splitlines() if not x.startswith(("    ", "[", "rule check:"))]
    assert shown == expected
    assert "Traceback" not in out.getvalue() and "Error in rule" not in out.getvalue()


def test_job_lines_and_progress_pass_unchanged():
    stream = JOB + "Finished job 7.\n1 of 3 steps (33%) done\n"
    out = io.StringIO()
    f = terminal.Filter(out, COPY)
    for line in stream.splitlines():
        f.line(line)
    f.finish()
    assert out.getvalue() == stream


def test_exit_status_and_copy_of_the_whole_output(tmp_path):
    """Through the command itself: the child's status comes back, its stderr filtered, the copy whole."""
    script = "import sys; print('Traceback (most recent call last):\\n  File \"x\"\\nValueError: bad', file=sys.stderr); sys.exit(3)"
    r = subprocess.run([sys.executable, terminal.__file__, sys.executable, "-c", script], cwd=tmp_path,
                       capture_output=True, text=True)
    assert r.returncode == 3
    [copy] = os.listdir(tmp_path / ".snakemake" / "log")
    assert r.stderr == f"ERROR: unexpected ValueError: bad; the whole output: .snakemake/log/{copy}\n"
    assert "Traceback" in (tmp_path / ".snakemake" / "log" / copy).read_text()
