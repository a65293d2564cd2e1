"""Failures run through check_inputs_workflow, the user's command: what the terminal shows is one
line per failure naming the file and the cause, Snakemake's own blocks and tracebacks only in the
whole output it names, and an interruption ends with what to do."""

import os
import re
import signal
import subprocess
import sys
import time

import pytest

from conftest import REPO, break_chromosome_2, simulate
from test_interruptions import stand_in, wait_for, wrapper_command

sys.path.insert(0, os.path.join(REPO, "workflow", "scripts"))
from terminal import INTERRUPTED  # noqa: E402


def lines_of(stderr):
    return stderr.splitlines()


def error_lines(stderr):
    return [x for x in lines_of(stderr) if x.startswith("ERROR")]


def assert_no_snakemake_noise(stderr):
    for noise in ("Traceback", "Error in rule", "KeyboardInterrupt", "Terminating processes", "Exiting because",
                  'File "'):
        assert noise not in stderr, stderr


def copy_named(stderr):
    """The whole output's copy that the last "Complete log" line names."""
    [path] = [x.split(": ", 1)[1] for x in lines_of(stderr) if x.startswith("Complete log: ")]
    return path


def unwritable_summary(w, config):
    # The merge's output a directory: the OSError a full disk gives, at a known step.
    os.makedirs(os.path.join(w, "out", "summary.tsv", "x"))
    return config


def config_error(w, config):
    assert 'chromosomes: ["1", "2", "3"]' in config
    return config.replace('chromosomes: ["1", "2", "3"]', 'chromosomes: ["1", "9"]')


CONFIG_ERROR = r"^ERROR: config key `chromosomes`: not in .*c\.bim: 9$"
# What is done to the cohort, snakemake's options, and the ERROR lines the terminal then shows
# (regular expressions), with another line expected once.
CASES = {
    "a failing chromosome": (lambda w, c: (break_chromosome_2(w), c)[1], [], [],
                             r"^check_inputs failed on chromosome 2 \(of 3\): see out/summary.tsv"),
    "an output that cannot be written": (unwritable_summary, [],
                                         [r"^ERROR: \[Errno 21\] Is a directory: 'out/summary.tsv'$"], None),
    "a config error": (config_error, [], [CONFIG_ERROR], None),
    # A dry run logs to stdout: filtered there alike.
    "a config error in a dry run": (config_error, ["-n"], [CONFIG_ERROR], None),
}


@pytest.mark.parametrize("case", CASES.keys())
def test_each_failure_is_one_line(tmp_path, case):
    w = str(tmp_path)
    plant, options, expected_errors, other_line = CASES[case]
    config = plant(w, simulate(w))
    r = subprocess.run(wrapper_command(w, config) + options, cwd=w, capture_output=True, text=True, timeout=600)
    assert r.returncode != 0
    assert_no_snakemake_noise(r.stderr + r.stdout)
    if options:
        assert lines_of(r.stdout + r.stderr) == error_lines(r.stdout + r.stderr)
        assert len(error_lines(r.stdout + r.stderr)) == 1 and re.search(CONFIG_ERROR, r.stdout + r.stderr, re.M)
        return
    errors = error_lines(r.stderr)
    assert len(errors) == len(expected_errors), r.stderr
    for line, pattern in zip(errors, expected_errors):
        assert re.search(pattern, line), line
    if other_line:
        assert sum(bool(re.search(other_line, x)) for x in lines_of(r.stderr)) == 1, r.stderr
    if case == "a config error":
        # Before any job: the message alone.
        assert lines_of(r.stderr) == errors
    else:
        # What the terminal leaves out is in the copy it names.
        with open(os.path.join(w, copy_named(r.stderr))) as f:
            assert "Error in rule" in f.read()


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM], ids=["ctrl-c", "sigterm"])
def test_a_stop_during_a_check_ends_with_one_line_and_the_same_command_completes(tmp_path, stop):
    w = str(tmp_path)
    config = simulate(w)
    flag = os.path.join(w, "checking")
    check_inputs = stand_in(w, f'case "$1" in */chr2/*) touch "{flag}"; sleep 60 ;; esac; exec "$real" "$@"')
    command = wrapper_command(w, config, check_inputs)
    proc = subprocess.Popen(command, cwd=w, start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    wait_for(lambda: os.path.exists(flag), "the check of chromosome 2")
    time.sleep(0.5)
    os.killpg(proc.pid, stop)  # as Ctrl-C and a cluster's time limit do: the whole group
    _, stderr = proc.communicate(timeout=120)
    assert proc.returncode != 0
    assert_no_snakemake_noise(stderr)
    assert error_lines(stderr) == []
    assert lines_of(stderr)[-1] == INTERRUPTED
    os.remove(flag)
    # The line says what to do: the same command completes.
    r = subprocess.run(wrapper_command(w, config), cwd=w, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr
    assert os.path.exists(os.path.join(w, "out", "all_chromosomes_passed"))
