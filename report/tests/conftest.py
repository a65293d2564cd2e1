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
from cireport import columns  # noqa: E402


def write_table(path, header, rows):
    """Writes a tab-separated gzip table; values are written as given (strings as they would be
    printed by the run)."""
    with gzip.open(path, "wt", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\t".join(header) + "\n")
        for row in rows:
            f.write("\t".join(str(v) for v in row) + "\n")


def read_tsv(path):
    with open(path) as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    header, rows = lines[0], lines[1:]
    return [dict(zip(header, r)) for r in rows]


def run_report(*args, status=0):
    proc = subprocess.run(["/usr/bin/python3", REPORT_TOOL, *args], capture_output=True, text=True)
    assert proc.returncode == status, proc.stderr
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


def _run_check(check, out_prefix, ex, bgens, log_path):
    cmd = [check, out_prefix, ex + ".sample_info.txt", ex, ex + ".lrr.txt", ex + ".theta.txt", ex + ".phased",
           *bgens]
    with open(log_path, "w") as log:
        return subprocess.run(cmd, stdout=log, stderr=subprocess.STDOUT).returncode


def _simulate(sim, directory, prefix, seed, chrom="22", samples=120, variants=400):
    subprocess.run([sim, "--samples", str(samples), "--variants", str(variants), "--sets", "2", "--bgen-files", "1",
                    "--seed", str(seed), "--chr", chrom, "--out-dir", str(directory), "--prefix", prefix],
                   check=True, capture_output=True)
    return os.path.join(str(directory), prefix)


NOISY_SAMPLE = 10            # 0-based column of the LRR matrix scaled up
SWAPPED_LINES = (20, 21)     # 0-based sample lines of the phased .sample file swapped


def _plant_problems(ex):
    """A noisy sample (its LRR scaled up), two samples swapped in the phased .sample file and one
    haplotype line with its codes flipped (AFphased becomes 1 - AF). Returns the planted IDs."""
    with open(ex + ".lrr.txt") as f:
        rows = [line.split() for line in f]
    for row in rows:
        if row[NOISY_SAMPLE] != "NA":
            row[NOISY_SAMPLE] = "%.3f" % (6 * float(row[NOISY_SAMPLE]))
    with open(ex + ".lrr.txt", "w") as f:
        f.writelines("\t".join(r) + "\n" for r in rows)
    with open(ex + ".fam") as f:
        noisy = f.readlines()[NOISY_SAMPLE].split()[1]

    with open(ex + ".phased.sample") as f:
        lines = f.readlines()
    a, b = (2 + i for i in SWAPPED_LINES)
    ids_a, ids_b = lines[a].split(), lines[b].split()
    lines[a] = " ".join(ids_b[:2] + ids_a[2:]) + "\n"
    lines[b] = " ".join(ids_a[:2] + ids_b[2:]) + "\n"
    with open(ex + ".phased.sample", "w") as f:
        f.writelines(lines)
    swapped = {ids_a[1], ids_b[1]}

    # The first haplotype line far from frequency 0.5 gets its codes flipped. Every third other
    # line is coded the other way round, its alleles named so (as a REF/ALT file codes variants
    # whose .bim first allele is the major one): the same data, no flip.
    with gzip.open(ex + ".phased.haps.gz", "rt") as f:
        haps = f.readlines()
    flipped = None
    for k, line in enumerate(haps):
        fields = line.rstrip("\n").split(" ")
        codes = fields[5:]
        other = ["1" if c == "0" else "0" for c in codes]
        ones = codes.count("1") / len(codes)
        if flipped is None and (ones < 0.2 or ones > 0.8):
            haps[k] = " ".join(fields[:5] + other) + "\n"
            flipped = fields[1]
        elif k % 3 == 1:
            haps[k] = " ".join(fields[:3] + [fields[4], fields[3]] + other) + "\n"
    with gzip.open(ex + ".phased.haps.gz", "wt") as f:
        f.writelines(haps)
    return noisy, swapped, flipped


@pytest.fixture(scope="session")
def planted_run(binaries, tmp_path_factory):
    """A simulated cohort with planted problems, checked by the real check_inputs."""
    check, sim = binaries
    d = tmp_path_factory.mktemp("planted")
    ex = _simulate(sim, d, "cohort", seed=3)
    noisy, swapped, flipped = _plant_problems(ex)
    prefix = os.path.join(str(d), "run")
    log = prefix + ".log"
    assert _run_check(check, prefix, ex, [ex + ".imputed1.bgen"], log) == 0, open(log).read()
    # The per-sample quality table is check_inputs' own: the planted samples must stand out in it.
    assert os.path.exists(prefix + ".sample_qc.txt.gz")
    return {"dir": str(d), "prefix": prefix, "log": log, "noisy": noisy, "swapped": swapped, "flipped": flipped}


def _merge(paths_by_chrom, out_path, with_chrom=True):
    header = None
    with gzip.open(out_path, "wt") as out:
        for chrom, path in paths_by_chrom:
            with gzip.open(path, "rt") as f:
                lines = f.readlines()
            if header is None:
                header = lines[0]
                out.write(("chrom\t" if with_chrom else "") + header)
            for line in lines[1:]:
                out.write((chrom + "\t" if with_chrom else "") + line)


@pytest.fixture(scope="session")
def genome_run(binaries, tmp_path_factory):
    """A workflow output directory for three chromosomes, chromosome 3 failing (its LRR matrix cut
    short): per-chromosome tables and logs from the real check_inputs, merged tables and summary
    in the workflow's layout."""
    check, sim = binaries
    d = tmp_path_factory.mktemp("genome")
    out = d / "out"
    out.mkdir()
    bims, passed, summary = [], [], []
    for chrom, seed in (("1", 11), ("2", 12), ("3", 13)):
        ex = _simulate(sim, d, f"c{chrom}", seed=seed, chrom=chrom, variants=300)
        if chrom == "3":
            with open(ex + ".lrr.txt") as f:
                lines = f.readlines()
            with open(ex + ".lrr.txt", "w") as f:
                f.writelines(lines[:-5])
        bims.append(open(ex + ".bim").read())
        (out / f"chr{chrom}").mkdir()
        prefix = str(out / f"chr{chrom}" / "check_inputs")
        rc = _run_check(check, prefix, ex, [ex + ".imputed1.bgen"], prefix + ".log")
        log = open(prefix + ".log").read()
        warnings = sum(1 for line in log.splitlines() if line.startswith("WARNING: "))
        error = next((line[line.find("ERROR: "):] for line in log.splitlines() if "ERROR: " in line), "")
        summary.append((chrom, "pass" if rc == 0 else "fail", rc, 300, warnings, error))
        if rc == 0:
            passed.append((chrom, prefix))
    for table in ("snp_stats", "phased_stats", "imputed_stats"):
        _merge([(c, f"{p}.{table}.txt.gz") for c, p in passed], str(out / f"genome.{table}.txt.gz"))
    # Genome-wide missingness: per-chromosome fractions weighted by each chromosome's variant count.
    fractions = {}
    for _, p in passed:
        with gzip.open(f"{p}.sample_stats.txt.gz", "rt") as f:
            for line in f.readlines()[1:]:
                fid, iid, *vals = line.split()
                acc = fractions.setdefault((fid, iid), [0.0, 0.0, 0.0])
                for k, v in enumerate(vals):
                    acc[k] += float(v) * 300 / (300 * len(passed))
    write_table(str(out / "genome.sample_stats.txt.gz"), columns.SAMPLE_STATS,
                [(f, i, *("%g" % v for v in vals)) for (f, i), vals in fractions.items()])
    with open(out / "summary.tsv", "w") as f:
        f.write("\t".join(columns.SUMMARY) + "\n")
        for row in summary:
            f.write("\t".join(str(v) for v in row) + "\n")
    bim = d / "genome.bim"
    bim.write_text("".join(bims))
    return {"dir": str(out), "bim": str(bim)}


# The planted genome-wide cohort of the first-screen tests: in the .bim's numeric codes (23 is X,
# named X by chrom_names), chromosome 3's second BGEN file cut in half (a failed chromosome).
PLANT = "swap:1,lrr-shift:2,sex-mismatch:1,loss-of-y:1"
CONTAMINATED = "0.12:1"
FAILED_CHROM = "3"
CODES = {"X": "23", "Y": "24", "XY": "25", "MT": "26"}


@pytest.fixture(scope="session")
def planted_workflow(binaries, tmp_path_factory):
    """The real workflow (snakemake) on a simulated cohort of 4 chromosomes and the sex
    chromosomes with faults planted by the simulator; returns its directory, output, truth rows
    and snakemake's exit status (non-zero: a chromosome failed)."""
    check, sim = binaries
    tools = {name: _binary(env, name) for env, name in (("SPLIT_GENOME_BIN", "split_genome"),
                                                         ("LRR_SUMMARY_BIN", "lrr_summary"))}
    if not all(tools.values()) or not shutil.which("snakemake"):
        pytest.skip("split_genome, lrr_summary or snakemake missing")
    w = str(tmp_path_factory.mktemp("planted_workflow"))
    config = subprocess.run(
        [sim, "--chromosomes", "4", "--sex-chromosomes", "--samples", "240", "--variants", "1200", "--sets", "2",
         "--bgen-files", "2", "--gzip-matrices", "--seed", "7", "--out-dir", "data", "--prefix", "c",
         "--check-out", "out", "--plant", PLANT, "--contaminate", CONTAMINATED],
        cwd=w, check=True, capture_output=True, text=True).stdout
    bim = os.path.join(w, "data", "c.bim")
    with open(bim) as f:
        rows = [line.split("\t") for line in f]
    with open(bim, "w") as f:
        f.writelines("\t".join([CODES.get(r[0], r[0])] + r[1:]) for r in rows)
    bgen = os.path.join(w, "data", f"c.chr{FAILED_CHROM}.imputed2.bgen")
    os.truncate(bgen, os.path.getsize(bgen) // 2)
    codes = list(dict.fromkeys(CODES.get(r[0], r[0]) for r in rows))
    config = "".join(line + "\n" for line in config.splitlines() if not line.startswith("chromosomes:"))
    config += "chromosomes: [" + ", ".join(f'"{c}"' for c in codes) + "]\n"
    config += "chrom_names: {" + ", ".join(f'"{v}": "{k}"' for k, v in CODES.items()) + "}\n"
    config += "".join(f'{k}: "{v}"\n' for k, v in (("check_inputs", check), ("split_genome", tools["split_genome"]),
                                                  ("lrr_summary", tools["lrr_summary"]),
                                                  ("check_inputs_report", REPORT_TOOL)))
    with open(os.path.join(w, "config.yaml"), "w") as f:
        f.write(config)
    proc = subprocess.run(["snakemake", "-s", os.path.join(ROOT, "workflow", "Snakefile"), "--configfile",
                           "config.yaml", "--cores", "2", "-q"], cwd=w, capture_output=True, text=True)
    with open(os.path.join(w, "data", "c.truth.tsv")) as f:
        header, *truth = [line.rstrip("\n").split("\t") for line in f]
    return {"dir": w, "out": os.path.join(w, "out"), "status": proc.returncode, "log": proc.stderr,
            "truth": [dict(zip(header, t)) for t in truth], "bim": bim}
