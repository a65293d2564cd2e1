"""The SLURM profile (workflow/profiles/slurm) on a real one-node cluster started by the test
(slurm_cluster.py): the jobs go through the scheduler with the CPUs and memory of the rules,
the outputs are those of a local run, and a failing chromosome is reported as locally.

Besides the config, the runs set only what the README asks of a user, USER; SLURM_CONF is the
cluster's own (a site's /etc/slurm/slurm.conf)."""

import os
import re
import shutil
import tempfile
import time

import pytest

from conftest import REPO, break_chromosome_2, read_lines, run_workflow, simulate, summary_rows
from slurm_cluster import ACCOUNT, DEFAULT_PARTITION, PARTITION, one_node_cluster, user_name

PROFILE = os.path.join(REPO, "workflow", "profiles", "slurm")
# Values of our own, unlike the defaults of the rules and the profile.
RESOURCES = ("check_threads: 2\ncheck_mem_mb: 1500\nsplit_mem_mb: 400\nsplit_threads: 2\n"
             "resources:\n  merge: {mem_mb: 450}\n  report: {mem_mb: 600, runtime: 20}\n")
# Rule: (CPUs, memory) of its jobs, and how many there are; the verdict runs locally.
EXPECTED_JOBS = {"split_plink": ("1", "400M", 1), "split_matrix": ("2", "400M", 2),
                 "check": ("2", "1500M", 3), "merge": ("1", "450M", 1), "report": ("1", "600M", 1)}


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    state = tmp_path_factory.mktemp("cluster")
    # Socket paths are limited to 107 bytes: the daemons see the scratch directory through a
    # short link; their files stay beside the test's for a look after a failure.
    link_dir = tempfile.mkdtemp(prefix="cluster-")
    link = os.path.join(link_dir, "c")
    os.symlink(state, link)
    try:
        with one_node_cluster(link) as c:
            yield c
    finally:
        shutil.rmtree(link_dir)


def cohort(tmp_path, name):
    w = str(tmp_path / name)
    os.makedirs(w)
    return w, simulate(w) + RESOURCES


def on_cluster(cluster, w, config, profile=PROFILE):
    env = dict(cluster.env, USER=user_name())
    before = files_outside_out(w)
    r = run_workflow(w, config, "--profile", profile, env=env)
    # Nothing written beside `out` but Snakemake's own directory (the job logs among it).
    assert files_outside_out(w) - before - {"config.yaml"} == set(), r.stderr
    return r


def files_outside_out(w):
    return {os.path.relpath(os.path.join(d, f), w) for d, dirs, files in os.walk(w) for f in files
            if os.path.relpath(d, w).split(os.sep)[0] not in ("out", ".snakemake")}


def outputs(w):
    """Every file under out, with what differs between two runs of the same inputs replaced:
    the run time check_inputs prints, the report's time of writing and the working directory;
    the rules' benchmark files (times and memory) left out."""
    found = {}
    for d, _, files in os.walk(os.path.join(w, "out")):
        if os.path.relpath(d, os.path.join(w, "out")).split(os.sep)[0] == "benchmarks":
            continue
        for f in files:
            path = os.path.join(d, f)
            data = open(path, "rb").read().replace(w.encode(), b"WORKDIR")
            data = re.sub(rb"total time = \S+ sec", b"total time = T sec", data)
            found[os.path.relpath(path, w)] = re.sub(rb"generated [0-9: -]+<", b"generated DATE<", data)
    return found


def scheduled_jobs(cluster, w):
    """The batch jobs of the run in w as SLURM accounted them, keyed by job ID."""
    r = cluster.run("sacct", "-a", "-X", "-P", "-n", "-S", "2000-01-01",
                    "--format=JobIDRaw,JobName,State,AllocCPUS,ReqMem,Account,Partition,WorkDir")
    jobs = {}
    for line in r.stdout.splitlines():
        job_id, name, state, cpus, mem, account, partition, workdir = line.split("|")
        if workdir == w:
            jobs[job_id] = (name, state, cpus, mem, account, partition)
    return jobs


def assert_jobs_follow_rules(cluster, w, account, partition):
    """Every non-local job of the run went through the scheduler, with its rule's CPUs and
    memory, and left its log where the profile says; each chromosome was checked by a job."""
    # slurmctld hands a finished job's record to slurmdbd a moment later: the run's last job
    # (the report) may not be accounted yet when snakemake returns.
    expected = sum(n for _, _, n in EXPECTED_JOBS.values())
    deadline = time.monotonic() + 30
    jobs = scheduled_jobs(cluster, w)
    while (len(jobs) < expected or any(j[1] != "COMPLETED" for j in jobs.values())) and time.monotonic() < deadline:
        time.sleep(0.5)
        jobs = scheduled_jobs(cluster, w)
    logs = os.path.join(w, ".snakemake", "slurm_logs")
    by_rule = {}
    for job_id, (name, state, cpus, mem, acc, part) in jobs.items():
        rule = re.fullmatch(r"snakejob_(\w+)_\d+", name).group(1)
        assert (state, cpus, mem, part) == ("COMPLETED",) + EXPECTED_JOBS[rule][:2] + (partition,), (job_id, rule)
        if account:
            assert acc == account, (job_id, acc)
        by_rule.setdefault(rule, []).append(open(os.path.join(logs, "rule_" + rule, job_id + ".log")).read())
    assert {rule: len(v) for rule, v in by_rule.items()} == {rule: n for rule, (_, _, n) in EXPECTED_JOBS.items()}
    assert sorted(re.search(r"wildcards: chrom=(\S+)", log).group(1) for log in by_rule["check"]) == ["1", "2", "3"]


def test_profile_as_shipped_matches_a_local_run(tmp_path, cluster):
    local, config = cohort(tmp_path, "local")
    r = run_workflow(local, config)
    assert r.returncode == 0, r.stderr

    w, config = cohort(tmp_path, "slurm")
    r = on_cluster(cluster, w, config)
    assert r.returncode == 0, r.stderr
    # No account given: the user's default one, in the default partition.
    assert_jobs_follow_rules(cluster, w, None, DEFAULT_PARTITION)
    assert outputs(w) == outputs(local)
    assert os.path.exists(os.path.join(w, "out", "all_chromosomes_passed"))


def test_failing_chromosome_reported_as_locally_with_a_site_account_and_partition(tmp_path, cluster):
    local, config = cohort(tmp_path, "local")
    break_chromosome_2(local)
    r_local = run_workflow(local, config)
    assert r_local.returncode != 0

    # A site's copy of the profile, the two lines uncommented as the profile says.
    site = str(tmp_path / "site_profile")
    shutil.copytree(PROFILE, site)
    path = os.path.join(site, "config.yaml")
    text = open(path).read()
    for line, value in (("# - slurm_account=YOUR_ACCOUNT", "- slurm_account=" + ACCOUNT),
                        ("# - slurm_partition=YOUR_PARTITION", "- slurm_partition=" + PARTITION)):
        assert text.count(line) == 1, line
        text = text.replace(line, value)
    open(path, "w").write(text)

    w, config = cohort(tmp_path, "slurm")
    break_chromosome_2(w)
    r = on_cluster(cluster, w, config, site)
    assert r.returncode != 0
    message = "check_inputs failed on chromosome 2 (of 3)"
    assert message in r.stderr and message in r_local.stderr
    assert [x[:3] for x in summary_rows(w)[1:]] == [["1", "pass", "0"], ["2", "fail", "1"], ["3", "pass", "0"]]
    # The check job of chromosome 2 succeeds: its outcome is the status it records.
    assert_jobs_follow_rules(cluster, w, ACCOUNT, PARTITION)
    assert outputs(w) == outputs(local)
    assert not os.path.exists(os.path.join(w, "out", "all_chromosomes_passed"))
