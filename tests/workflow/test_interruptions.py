"""Interruptions, kills and lost files, then the same command: it completes with the right
outputs, and nothing of an earlier run passes for this run's. Each stop is made at a known point:
a step held on a FIFO, a check_inputs stand-in that stops where it is told to."""

import os
import re
import shutil
import signal
import stat
import subprocess
import time

import pytest

from conftest import (REPO, TABLES, binary, break_chromosome_2, job_counts, read_lines, rewrite_gz_lines, run, run_workflow,
                      simulate, summary_rows)

WRAPPER = os.path.join(REPO, "tools", "check_inputs_workflow")


def write_config(w, config_text, check_inputs=None):
    path = os.path.join(w, "config.yaml")
    with open(path, "w") as f:
        f.write(config_text + f'check_inputs: "{check_inputs or binary("check_inputs")}"\n'
                f'split_genome: "{binary("split_genome")}"\nlrr_summary: "{binary("lrr_summary")}"\n')
    return path


def wrapper_command(w, config_text, check_inputs=None):
    return [WRAPPER, write_config(w, config_text, check_inputs), "--cores", "1"]


def stand_in(w, body):
    """A check_inputs that runs `body` (sh, with $real the real binary) around the real one."""
    path = os.path.join(w, "check_inputs")
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nreal="{binary("check_inputs")}"\n{body}\n')
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def wait_for(predicate, what, timeout=60):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            pytest.fail(f"timed out waiting for {what}")
        time.sleep(0.05)


def processes_in(directory):
    """(command line, wait channel) of each process whose working directory is the given one."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/cwd") == directory:
                with open(f"/proc/{pid}/cmdline", "rb") as c, open(f"/proc/{pid}/wchan") as k:
                    found.append((c.read().replace(b"\0", b" ").decode(errors="replace"), k.read()))
        except OSError:
            pass
    return found


def is_fifo(path):
    try:
        return stat.S_ISFIFO(os.stat(path).st_mode)
    except FileNotFoundError:
        return False


def all_passed(w):
    return [x[:2] for x in summary_rows(w)[1:]] == [["1", "pass"], ["2", "pass"], ["3", "pass"]]


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM, signal.SIGKILL], ids=["ctrl-c", "sigterm", "sigkill"])
def test_stopped_during_the_merge_after_a_fix(tmp_path, stop):
    """A swap-like fault flagged, fixed, and the run after the fix stopped while the merge waits on
    a FIFO: the same command then merges again, and the summary and page are those of the fix."""
    w = str(tmp_path)
    config = simulate(w)
    haps = os.path.join(w, "data", "c.chr2.phased.haps.gz")
    with open(haps, "rb") as f:
        fixed = f.read()
    break_chromosome_2(w)
    flag = os.path.join(w, "swap")
    # The genome-wide .bim: after the checks, which read their own split .bim (and the sample
    # information file, for their notes), only the merge reads it.
    info = os.path.join(w, "data", "c.bim")
    check_inputs = stand_in(w, f'"$real" "$@"; status=$?\n'
                               f'if [ -e "{flag}" ]; then rm -f "{flag}" "{info}"; mkfifo "{info}"; fi; exit $status')
    command = wrapper_command(w, config, check_inputs)
    r = run(command, cwd=w)
    assert r.returncode != 0 and "check_inputs failed on chromosome 2 (of 3)" in r.stderr
    assert not all_passed(w)

    with open(haps, "wb") as f:
        f.write(fixed)
    # The merge reads the .bim after every check: a FIFO in its place once the check of
    # chromosome 2 (the only one to run) is done holds the merge until it is written.
    os.link(info, info + ".kept")
    open(flag, "w").close()
    proc = subprocess.Popen(command, cwd=w, start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    wait_for(lambda: is_fifo(info), "the FIFO")
    # The merge job under way (Snakemake has removed its outputs) and waiting in its open of the FIFO.
    wait_for(lambda: any("merge_tables" in cmdline and wchan == "wait_for_partner"
                         for cmdline, wchan in processes_in(w)), "the merge to wait on the FIFO")
    assert not os.path.exists(os.path.join(w, "out", "summary.tsv"))
    os.killpg(proc.pid, stop)
    out, _ = proc.communicate(timeout=60)
    assert proc.returncode != 0
    assert "Traceback" not in out and "KeyboardInterrupt" not in out, out
    # While it stood stopped, nothing said the earlier run's results were current.
    assert os.path.exists(os.path.join(w, "out", "RUN_IN_PROGRESS")), out
    assert not os.path.exists(os.path.join(w, "out", "summary.tsv"))
    os.remove(info)
    os.rename(info + ".kept", info)

    r = run(command, cwd=w)
    assert r.returncode == 0, r.stdout + r.stderr
    assert job_counts(r.stderr).get("merge") == 1
    assert all_passed(w)
    assert os.path.exists(os.path.join(w, "out", "all_chromosomes_passed"))
    assert not os.path.exists(os.path.join(w, "out", "RUN_IN_PROGRESS"))
    # The page of the fix: no chromosome failed (a sample flag of the cohort's may leave notes).
    with open(os.path.join(w, "out", "report.html"), encoding="utf-8") as f:
        page = f.read()
    assert re.search(r'class="headline"><span class="(pass|warn)">(every chromosome passed|passed with \d+ notes? to read)<',
                     page), page[:2000]
    assert "failed: chromosome" not in page


# How a check ends, and what its stand-in leaves: killed after writing its tables, one of them cut
# short (as the out-of-memory killer leaves a table it was writing); a check that stopped early
# (its ERROR before any table); a table lost after a good run.
@pytest.mark.parametrize("case", ["killed during its last table", "failed", "table deleted"])
def test_a_chromosome_left_unfinished_is_checked_again(tmp_path, case):
    w = str(tmp_path)
    config = simulate(w)
    flag = os.path.join(w, "stop-chr2")
    qc = os.path.join(w, "out", "chr2", "check_inputs.sample_qc.txt.gz")
    bodies = {
        "killed during its last table": f'"$real" "$@"; status=$?; case "$1" in */chr2/*) [ -e "{flag}" ] && '
                                        'head -c 20 "$1.sample_qc.txt.gz" > x.part && '
                                        'mv x.part "$1.sample_qc.txt.gz" && kill -9 $$ ;; esac; exit $status',
        "failed": f'case "$1" in */chr2/*) [ -e "{flag}" ] && {{ echo "ERROR: stopped early"; exit 1; }} ;; esac\n'
                  'exec "$real" "$@"',
        "table deleted": 'exec "$real" "$@"',
    }
    check_inputs = stand_in(w, bodies[case])
    open(flag, "w").close()
    r = run_workflow(w, config, check_inputs=check_inputs)
    if case == "table deleted":
        assert r.returncode == 0, r.stderr
        os.remove(os.path.join(w, "out", "chr2", "check_inputs.snp_stats.txt.gz"))
    else:
        assert r.returncode != 0
        assert "check_inputs failed on chromosome 2 (of 3)" in r.stderr
        # Nothing of the unfinished run passes for a table: each is its header alone.
        for table in TABLES:
            assert len(read_lines(os.path.join(w, "out", "chr2", f"check_inputs.{table}.txt.gz"))) == 1, table
        assert len(read_lines(qc)) == 1
        # The run failed, but its summary and page are this run's: not marked as possibly stale.
        assert not os.path.exists(os.path.join(w, "out", "RUN_IN_PROGRESS"))

    # The same command, the cause gone: chromosome 2 checked again, merged, reported.
    os.remove(flag)
    r = run_workflow(w, config, check_inputs=check_inputs)
    assert r.returncode == 0, r.stderr
    assert job_counts(r.stderr) == {"all": 1, "check": 1, "merge": 1, "report": 1, "verdict": 1}
    assert "wildcards: chrom=2" in r.stderr
    assert all_passed(w)
    assert len(read_lines(qc)) == 41
    # And then nothing is left to do.
    r = run_workflow(w, config, check_inputs=check_inputs)
    assert r.returncode == 0 and "Nothing to be done" in r.stdout + r.stderr, r.stderr




def test_snakemake_killed_during_a_check_then_the_same_command_completes(tmp_path):
    """SIGKILL of snakemake while a check waits: its lock and the incomplete check stay behind; the
    wrapper's same command takes the lock over and runs the check again."""
    w = str(tmp_path)
    config = simulate(w)
    # Chromosome 2's check waits while the flag file is there.
    flag = os.path.join(w, "hold")
    open(flag, "w").close()
    check_inputs = stand_in(w, f'case "$1" in */chr2/*) while [ -e "{flag}" ]; do sleep 0.05; done ;; esac\n'
                               'exec "$real" "$@"')
    command = wrapper_command(w, config, check_inputs)
    # Not a pipe: the orphaned check would hold it open.
    with open(os.path.join(w, "killed_run.txt"), "w") as console:
        proc = subprocess.Popen(command, cwd=w, start_new_session=True, stdout=console, stderr=subprocess.STDOUT)
    wait_for(lambda: os.path.exists(os.path.join(w, "out", "chr2", "check_inputs.log")), "chromosome 2's check")
    # While it runs, its lock is not taken over.
    r = run(command, cwd=w)
    assert r.returncode == 1 and r.stderr.startswith("ERROR: a snakemake is running in "), r.stderr
    assert r.stderr.count("\n") == 1
    os.kill(proc.pid, signal.SIGKILL)
    proc.wait(timeout=60)
    # The orphaned check goes on and ends; its outputs are still incomplete to Snakemake.
    os.remove(flag)
    wait_for(lambda: not processes_in(w), "the orphaned check to end")
    assert os.listdir(os.path.join(w, ".snakemake", "locks"))

    r = run(command, cwd=w)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "removing the lock of an earlier snakemake that was stopped" in r.stderr
    assert "Traceback" not in r.stdout + r.stderr
    assert all_passed(w)


def flagged_chromosomes(w):
    """The chrom column of the report's sample flags."""
    lines = read_lines(os.path.join(w, "out", "report.flagged_samples.tsv"))
    at = lines[0].rstrip(b"\n").split(b"\t").index(b"chrom")
    return {line.rstrip(b"\n").split(b"\t")[at].decode() for line in lines[1:]}


def test_a_narrowed_chromosome_list_splits_nothing_and_reports_only_those(tmp_path):
    w = str(tmp_path)
    # Two samples swapped in chromosome 2's phased data: flagged on chromosome 2.
    config = simulate(w, "--plant", "swap:2")
    r = run_workflow(w, config)
    assert r.returncode == 0, r.stderr
    assert "2" in flagged_chromosomes(w)
    split = os.path.join(w, "out", "split")
    before = {f: os.stat(os.path.join(split, f)).st_mtime_ns for f in os.listdir(split)}

    assert 'chromosomes: ["1", "2", "3"]\n' in config
    r = run_workflow(w, config.replace('chromosomes: ["1", "2", "3"]\n', 'chromosomes: ["1", "3"]\n'))
    assert r.returncode == 0, r.stderr
    counts = job_counts(r.stderr)
    assert "split_plink" not in counts and "split_matrix" not in counts and "check" not in counts, counts
    assert {f: os.stat(os.path.join(split, f)).st_mtime_ns for f in os.listdir(split)} == before
    assert [x[:2] for x in summary_rows(w)[1:]] == [["1", "pass"], ["3", "pass"]]
    chroms = {line.split(b"\t", 1)[0] for line in read_lines(os.path.join(w, "out", "genome.snp_stats.txt.gz"))[1:]}
    assert chroms == {b"1", b"3"}
    # chr2/ still holds its tables, but it is not in this run: nothing of it on the page or in the lists.
    assert "2" not in flagged_chromosomes(w)


def test_another_directory_into_the_same_out_is_refused(tmp_path):
    """Snakemake keeps its records of `out` in the directory it runs in: a run from elsewhere would
    take another cohort's outputs for its own."""
    a, b = tmp_path / "a", tmp_path / "b"
    a.mkdir()
    b.mkdir()
    out = str(tmp_path / "shared_out")
    config = simulate(str(a)).replace('out: "out"', f'out: "{out}"').replace("out: out\n", f'out: "{out}"\n')
    assert out in config
    r = run_workflow(str(a), config)
    assert r.returncode == 0, r.stderr
    page = os.stat(os.path.join(out, "report.html")).st_mtime_ns

    config_b = simulate(str(b)).replace('out: "out"', f'out: "{out}"').replace("out: out\n", f'out: "{out}"\n')
    r = run_workflow(str(b), config_b)
    assert r.returncode != 0
    lines = [line for line in (r.stdout + r.stderr).splitlines() if "holds the results of a run from" in line]
    assert len(lines) == 1 and str(a) in lines[0], r.stdout + r.stderr
    assert os.stat(os.path.join(out, "report.html")).st_mtime_ns == page
    # From its own directory, the run goes on as before.
    r = run_workflow(str(a), config)
    assert r.returncode == 0 and "Nothing to be done" in r.stdout + r.stderr, r.stderr


def test_another_cohort_into_the_same_out_re_runs_what_differs(tmp_path):
    """From the same directory, a config whose inputs are other files (a copy of the cohort with a
    fault on chromosome 2) into the same `out`: split and checked again, its own outcome reported."""
    w = str(tmp_path)
    config = simulate(w)
    r = run_workflow(w, config)
    assert r.returncode == 0, r.stderr
    shutil.copytree(os.path.join(w, "data"), os.path.join(w, "other"))
    rewrite_gz_lines(os.path.join(w, "other", "c.chr2.phased.haps.gz"),
                     lambda lines: lines[:5] + [lines[5].rstrip(b"\n") + b" 0 1\n"] + lines[6:])
    r = run_workflow(w, config.replace('"data/', '"other/'))
    assert r.returncode != 0 and "check_inputs failed on chromosome 2 (of 3)" in r.stderr
    counts = job_counts(r.stderr)
    assert counts["split_plink"] == 1 and counts["split_matrix"] == 2 and counts["check"] == 3, counts
    assert [x[:2] for x in summary_rows(w)[1:]] == [["1", "pass"], ["2", "fail"], ["3", "pass"]]
    with open(os.path.join(w, "out", ".check_inputs_workflow.yaml")) as f:
        assert "other/c.sample_info.txt" in f.read()
