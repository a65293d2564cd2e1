"""`out` on a small file system that fills up at one step (before the split, during a check, the
merge or the report): one line on the terminal says "No space left on device", no traceback, and
once there is room the same command completes."""

import os
import shutil
import stat
import subprocess
import time
import uuid

import pytest

from conftest import REPO, binary, run, simulate

WRAPPER = os.path.join(REPO, "tools", "check_inputs_workflow")
REPORT = os.path.join(REPO, "report", "check_inputs_report")


@pytest.fixture
def small_disk(tmp_path):
    """A 32 MB tmpfs; skipped where it cannot be mounted (not root, no tmpfs)."""
    mount = tmp_path / "disk"
    mount.mkdir()
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32m", "tmpfs", str(mount)], capture_output=True, text=True)
    if r.returncode != 0:
        pytest.skip(f"cannot mount a small file system (root and tmpfs needed): {r.stderr.strip()}")
    try:
        yield str(mount)
    finally:
        subprocess.run(["umount", "-l", str(mount)], check=False)


def merge_waits_on_fifo(directory):
    """A merge job of the workflow run in directory waits in its open of a FIFO."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/cwd") != directory:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as c, open(f"/proc/{pid}/wchan") as k:
                if b"merge_tables" in c.read() and k.read() == "wait_for_partner":
                    return True
        except OSError:
            pass
    return False


def fill(directory):
    """A file that takes every byte left (dd stops at the full disk)."""
    return f'dd if=/dev/zero of="{directory}/filler" bs=64k 2> /dev/null'


def script(w, name, body):
    path = os.path.join(w, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


@pytest.mark.parametrize("step", ["split", "check", "merge", "report"])
def test_a_full_disk_is_named_and_the_next_run_completes(tmp_path, small_disk, step):
    w = str(tmp_path)
    out = os.path.join(small_disk, "out")
    config = simulate(w).replace('out: "out"', f'out: "{out}"')
    assert f'out: "{out}"' in config
    flag = os.path.join(w, "fill-" + uuid.uuid4().hex)
    open(flag, "w").close()
    when = f'[ -e "{flag}" ] && rm "{flag}" && {fill(small_disk)}'
    check_inputs = script(w, "check_inputs",
                          f'case "$1" in */chr2/*) {when} ;; esac\nexec "{binary("check_inputs")}" "$@"')
    report = script(w, "report", f'{when}\nexec /usr/bin/python3 "{REPORT}" "$@"')
    # The genome-wide .bim: after the checks, which read their own split .bim (and the sample
    # information file, for their notes), only the merge reads it.
    info = os.path.join(w, "data", "c.bim")
    if step == "split":
        subprocess.run(fill(small_disk), shell=True, check=False)
        os.remove(flag)
    elif step == "merge":
        # The merge waits on a FIFO in place of the .bim, written once the disk is full.
        check_inputs = script(w, "check_inputs", f'"{binary("check_inputs")}" "$@"; status=$?\n'
                                                 f'case "$1" in */chr3/*) rm "{info}"; mkfifo "{info}" ;; esac\n'
                                                 'exit $status')
        os.link(info, info + ".kept")
    with open(os.path.join(w, "config.yaml"), "w") as f:
        f.write(config + f'check_inputs: "{check_inputs}"\nsplit_genome: "{binary("split_genome")}"\n'
                f'lrr_summary: "{binary("lrr_summary")}"\ncheck_inputs_report: "{report}"\n')
    command = [WRAPPER, "config.yaml", "--cores", "1"]
    if step == "merge":
        proc = subprocess.Popen(command, cwd=w, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # Once chromosome 3 (the last) is checked, the disk fills and the merge reads its input.
        while not merge_waits_on_fifo(w):
            assert proc.poll() is None, proc.stdout.read()
            time.sleep(0.05)
        subprocess.run(fill(small_disk), shell=True, check=False)
        os.remove(flag)
        # Written once the merge opens it (should the run end before, it is not waited for).
        while proc.poll() is None:
            try:
                fifo = os.open(info, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                time.sleep(0.05)
                continue
            with open(info + ".kept", "rb") as kept:
                os.set_blocking(fifo, True)
                os.write(fifo, kept.read())
            os.close(fifo)
            break
        console, _ = proc.communicate(timeout=120)
        returncode = proc.returncode
        os.remove(info)
        os.rename(info + ".kept", info)
    else:
        r = run(command, cwd=w)
        console, returncode = r.stdout + r.stderr, r.returncode
    assert returncode != 0
    # A line of its own (not the failed shell command Snakemake echoes, which holds the same words).
    said = [line for line in console.splitlines() if line.startswith("ERROR: ") and "No space left on device" in line]
    assert said, console
    assert "Traceback" not in console, console
    assert not os.path.exists(flag)

    os.remove(os.path.join(small_disk, "filler"))
    r = run(command, cwd=w)
    assert r.returncode == 0, r.stdout + r.stderr
    assert [x[:2] for x in summary_rows_in(out)[1:]] == [["1", "pass"], ["2", "pass"], ["3", "pass"]]
    assert os.path.exists(os.path.join(out, "all_chromosomes_passed"))
    assert not os.path.exists(os.path.join(out, "RUN_IN_PROGRESS"))
    shutil.rmtree(out)


def summary_rows_in(out):
    with open(os.path.join(out, "summary.tsv")) as f:
        return [line.rstrip("\n").split("\t") for line in f]
