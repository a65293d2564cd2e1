"""Shared pieces of the workflow and splitter tests: the binaries under test (paths from the
environment that ctest sets), a small simulated genome-wide cohort, and an independent hand
split of it (plain Python, not the splitter) to run check_inputs on."""

import gzip
import os
import shutil
import subprocess
from decimal import Decimal

import pytest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SNAKEFILE = os.path.join(REPO, "workflow", "Snakefile")
TABLES = ["snp_stats", "sample_stats", "phased_stats", "imputed_stats"]


def binary(name):
    path = os.environ.get(name.upper() + "_BIN")
    if not path:
        pytest.fail(f"{name.upper()}_BIN is not set (ctest sets it)")
    return path


def run(args, cwd, **kw):
    return subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, text=True, **kw)


def simulate(workdir, *extra):
    """A 3-chromosome cohort in workdir/data; returns the config text the simulator printed."""
    os.makedirs(os.path.join(workdir, "data"), exist_ok=True)
    r = run([binary("simulate_cohort"), "--samples", "40", "--variants", "100", "--chromosomes", "3",
             "--sets", "2", "--bgen-files", "2", "--gzip-matrices", "--seed", "11", "--out-dir", "data",
             "--prefix", "c", "--check-out", "out", *extra], cwd=workdir)
    assert r.returncode == 0, r.stderr
    return r.stdout


def run_workflow(workdir, config_text):
    config = os.path.join(workdir, "config.yaml")
    with open(config, "w") as f:
        f.write(config_text)
        f.write(f'check_inputs: "{binary("check_inputs")}"\nsplit_genome: "{binary("split_genome")}"\n')
    snakemake = shutil.which("snakemake", path="/usr/bin") or pytest.fail(
        "snakemake is not installed: scripts/install-deps.sh installs it")
    return run([snakemake, "-s", SNAKEFILE, "--configfile", config, "--cores", "2", "--directory", workdir],
               cwd=workdir)


def read_lines(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        return f.read().splitlines(keepends=True)


def cohort_blocks(bim_lines):
    """Line numbers of each chromosome, chromosomes in order of appearance."""
    blocks = {}
    for i, line in enumerate(bim_lines):
        blocks.setdefault(line.split()[0].decode(), []).append(i)
    return blocks


def morgans_from_centimorgans(line):
    fields = line.decode().split("\t")
    fields[2] = str(Decimal(fields[2]) / 100)
    return "\t".join(fields).encode()


def hand_split(workdir, chroms, centimorgans=False, offset=False):
    """The cohort's fileset and matrices cut into the given chromosomes, written to
    workdir/hand/. With offset, the chromosomes are laid end to end into one run: each later
    chromosome moved by 100 Mb and 1 Morgan, its variant IDs made distinct."""
    data = os.path.join(workdir, "data", "c")
    bim = read_lines(data + ".bim")
    lrr, theta = read_lines(data + ".lrr.txt.gz"), read_lines(data + ".theta.txt.gz")
    with open(data + ".bed", "rb") as f:
        bed = f.read()
    row = (len(read_lines(data + ".fam")) + 3) // 4
    blocks = cohort_blocks(bim)
    out = os.path.join(workdir, "hand", "whole" if offset else "")
    os.makedirs(out, exist_ok=True)

    def write(prefix, lines):
        with open(prefix + ".bim", "wb") as f:
            for k, i in lines:
                line = morgans_from_centimorgans(bim[i]) if centimorgans else bim[i]
                if k:
                    fields = line.decode().split("\t")
                    fields[1] = f"c{k}_{fields[1]}"
                    fields[2] = str(Decimal(fields[2]) + k)
                    fields[3] = str(int(fields[3]) + k * 100_000_000)
                    line = "\t".join(fields).encode()
                f.write(line)
        with open(prefix + ".bed", "wb") as f:
            f.write(bed[:3] + b"".join(bed[3 + i * row: 3 + (i + 1) * row] for _, i in lines))
        shutil.copy(data + ".fam", prefix + ".fam")
        for name, rows in (("lrr", lrr), ("theta", theta)):
            with open(prefix + "." + name + ".txt", "wb") as f:
                f.write(b"".join(rows[i] for _, i in lines))

    if offset:
        write(os.path.join(out, "genome"), [(k, i) for k, c in enumerate(chroms) for i in blocks[c]])
    else:
        for c in chroms:
            write(os.path.join(out, "chr" + c), [(0, i) for i in blocks[c]])
    return out


def check(workdir, bfile, haps_chrom, out):
    """check_inputs on a hand-split fileset with one chromosome's haplotypes and BGEN files."""
    data = os.path.join(workdir, "data", f"c.chr{haps_chrom}")
    return run([binary("check_inputs"), out, os.path.join(workdir, "data", "c.sample_info.txt"), bfile,
                bfile + ".lrr.txt", bfile + ".theta.txt", data + ".phased", data + ".imputed1.bgen",
                data + ".imputed2.bgen"], cwd=workdir)


def assert_chromosome_tables_match_hand_split(workdir, chroms, centimorgans=False):
    hand = hand_split(workdir, chroms, centimorgans=centimorgans)
    for c in chroms:
        ref = os.path.join(hand, "chr" + c + ".check")
        r = check(workdir, os.path.join(hand, "chr" + c), c, ref)
        assert r.returncode == 0, r.stdout + r.stderr
        for table in TABLES:
            with open(f"{ref}.{table}.txt.gz", "rb") as a, \
                    open(os.path.join(workdir, "out", "chr" + c, f"check_inputs.{table}.txt.gz"), "rb") as b:
                assert a.read() == b.read(), f"chromosome {c}, {table}"


def whole_genome_sample_stats(workdir, chroms):
    """Per-sample missingness of one check_inputs run over the given chromosomes laid end to end."""
    whole = hand_split(workdir, chroms, offset=True)
    prefix = os.path.join(whole, "genome")
    r = check(workdir, prefix, chroms[0], prefix + ".check")
    assert r.returncode == 0, r.stdout + r.stderr
    return read_lines(prefix + ".check.sample_stats.txt.gz")


def summary_rows(workdir):
    lines = read_lines(os.path.join(workdir, "out", "summary.tsv"))
    return [line.decode().rstrip("\n").split("\t") for line in lines]
