#!/usr/bin/python3
"""The real-genotype cohort (build_cohort.sh) through the genome-wide workflow: faults planted
into a copy of it, and what the workflow's summary and report say about each.

    realcohort.py bench --build-dir BUILD --work DIR [--seeds 1 2 3] [--theta-one-way]

prints, per seed, the clean cohort's flag rates and the planted faults' recall and precision;
each planted copy lists what it holds in planted.tsv (a shift's value: its first misaligned
.bim line, from 1)."""

import argparse
import gzip
import os
import random
import re
import shutil
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_intensities import read_bed  # noqa: E402
REPO = os.path.dirname(os.path.dirname(HERE))
CHROMS = ("20", "21")
# Where the faults go: a chromosome whose theta is healthy carries the LRR shift.
SWAP_CHROM, LRR_CHROM, THETA_CHROM, IMPUTED_SWAP_CHROM = "21", "20", "21", "20"


def run(args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


def build(workdir, seed, *options):
    r = run([os.path.join(HERE, "build_cohort.sh"), workdir, seed, *options])
    if r.returncode != 0:
        raise RuntimeError("build_cohort.sh failed:\n" + r.stdout + r.stderr)


def read_rows(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        return [line.rstrip("\n").split("\t") for line in f]


def copy_cohort(src, dst):
    shutil.copytree(os.path.join(src, "data"), os.path.join(dst, "data"))
    shutil.copy(os.path.join(src, "config.yaml"), os.path.join(dst, "config.yaml"))


def chromosome_lines(workdir):
    """0-based .bim lines of each chromosome."""
    blocks = {}
    with open(os.path.join(workdir, "data", "cohort.bim")) as f:
        for i, line in enumerate(f):
            blocks.setdefault(line.split("\t", 1)[0], []).append(i)
    return blocks


def shift_rows(path, lines, at):
    """One row of a chromosome left out at `at` (0-based .bim line) and its last row repeated,
    as a dropped line does: .bim line at+1 (1-based) is the first to carry another variant's row."""
    with gzip.open(path, "rb") as f:
        rows = f.read().splitlines(keepends=True)
    last = lines[-1]
    rows = rows[:at] + rows[at + 1:last + 1] + [rows[last]] + rows[last + 1:]
    with gzip.open(path, "wb", compresslevel=1) as f:
        f.writelines(rows)


def swap_samples(path, rng):
    """Two samples' IDs exchanged in a .sample file; returns their IIDs."""
    with open(path) as f:
        lines = f.readlines()
    a, b = rng.sample(range(2, len(lines)), 2)
    ids_a, ids_b = lines[a].split(), lines[b].split()
    lines[a] = " ".join(ids_b[:2] + ids_a[2:]) + "\n"
    lines[b] = " ".join(ids_a[:2] + ids_b[2:]) + "\n"
    with open(path, "w") as f:
        f.writelines(lines)
    return {ids_a[1], ids_b[1]}


def plant(workdir, seed):
    """A one-chromosome swap in the phased and another in the imputed files, an LRR shift and a
    theta shift; returns what was planted: {"swap": (chrom, {IID, IID}), "imputed_swap": (chrom,
    {IID, IID}), "lrr": (chrom, 1-based line), "theta": (chrom, 1-based line)}.
    No sex chromosome in these genotypes, so no sex mismatch can be planted."""
    rng = random.Random(seed)
    data = os.path.join(workdir, "data")
    planted = {"swap": (SWAP_CHROM, swap_samples(os.path.join(data, "phased", f"chr{SWAP_CHROM}.sample"), rng))}
    blocks = chromosome_lines(workdir)
    for matrix, chrom in (("lrr", LRR_CHROM), ("theta", THETA_CHROM)):
        lines_of = blocks[chrom]
        at = lines_of[rng.randrange(10, len(lines_of) - 10)]
        shift_rows(os.path.join(data, f"cohort.{matrix}.txt.gz"), lines_of, at)
        planted[matrix] = (chrom, at + 1)
    planted["imputed_swap"] = (IMPUTED_SWAP_CHROM, swap_samples(
        os.path.join(data, "imputed", f"chr{IMPUTED_SWAP_CHROM}.sample"), rng))
    with open(os.path.join(workdir, "planted.tsv"), "w") as f:
        f.write("kind\tchrom\tvalue\n")
        for kind in ("swap", "imputed_swap"):
            f.write(f"{kind}\t{planted[kind][0]}\t{','.join(sorted(planted[kind][1]))}\n")
        for matrix in ("lrr", "theta"):
            f.write(f"{matrix}_shift\t{planted[matrix][0]}\t{planted[matrix][1]}\n")
    return planted


def unrename_phased_sample(workdir, chrom=LRR_CHROM):
    """The phased .sample as bcftools convert --hapsample writes it, the IID as ID_1 too (the
    .fam's FID is another): no sample matches by its ID pair. Returns the file's name."""
    path = os.path.join(workdir, "data", "phased", f"chr{chrom}.sample")
    with open(path) as f:
        lines = f.readlines()
    with open(path, "w") as f:
        f.writelines(lines[:2] + [" ".join([line.split()[1]] + line.split()[1:]) + "\n" for line in lines[2:]])
    return chrom, os.path.basename(path)


def run_workflow(workdir, bins):
    """The workflow on the cohort's config with the given binaries; returns snakemake's result."""
    config = os.path.join(workdir, "run.yaml")
    with open(os.path.join(workdir, "config.yaml")) as f, open(config, "w") as g:
        g.write(f.read())
        for name in ("check_inputs", "split_genome", "lrr_summary"):
            g.write(f'{name}: "{bins[name]}"\n')
    snakemake = shutil.which("snakemake", path="/usr/bin") or "snakemake"
    return run([snakemake, "-s", os.path.join(REPO, "workflow", "Snakefile"), "--configfile", config,
                "--cores", "2", "--directory", workdir], cwd=workdir)


def outcome(workdir):
    """What the workflow said: summary rows by chromosome, flagged samples and variants."""
    out = os.path.join(workdir, "out")
    summary = {r[0]: dict(zip(read_rows(os.path.join(out, "summary.tsv"))[0], r))
               for r in read_rows(os.path.join(out, "summary.tsv"))[1:]}
    samples = read_rows(os.path.join(out, "report.flagged_samples.tsv"))
    variants = read_rows(os.path.join(out, "report.flagged_variants.tsv"))
    sex = os.path.join(out, "genome.sex_check.tsv")
    return {"summary": summary,
            "samples": [dict(zip(samples[0], r)) for r in samples[1:]],
            "variants": [dict(zip(variants[0], r)) for r in variants[1:]],
            "sex_check": read_rows(sex) if os.path.exists(sex) else None}


def cohort_size(workdir):
    with open(os.path.join(workdir, "data", "cohort.fam")) as f:
        n = sum(1 for _ in f)
    with open(os.path.join(workdir, "data", "cohort.bim")) as f:
        m = sum(1 for _ in f)
    return n, m


def homozygous_samples(workdir):
    """IIDs of samples whose calls on some chromosome are almost all homozygous (heterozygous
    fraction below a quarter of the cohort's median there): a loss of heterozygosity in the real
    calls themselves, which QC is right to flag."""
    n, m = cohort_size(workdir)
    geno = read_bed(os.path.join(workdir, "data", "cohort"), n, m)
    with open(os.path.join(workdir, "data", "cohort.fam")) as f:
        iids = [line.split()[1] for line in f]
    found = set()
    for lines in chromosome_lines(workdir).values():
        g = geno[lines]
        het = (g == 1).sum(axis=0) / np.maximum((g != 3).sum(axis=0), 1)
        found |= {iids[i] for i in np.flatnonzero(het < np.median(het) / 4)}
    return found


def flag_rates(workdir, seen, exempt=()):
    """Flagged shares of samples and variants, the samples in `exempt` left out of both counts."""
    n, m = cohort_size(workdir)
    n -= len(exempt)
    samples = {r["IID"] for r in seen["samples"]} - set(exempt)
    variants = {(r["chrom"], r["variant"]) for r in seen["variants"]}
    return len(samples) / n, len(variants) / m, sorted(samples)


def misaligned_from(note, matrix):
    """The 1-based .bim line a note gives for `matrix` rows, or None."""
    key = {"lrr": "LRR", "theta": "theta"}[matrix] + " rows misaligned from .bim line "
    if key not in note:
        return None
    return int(note[note.index(key) + len(key):].split()[0])


def misaligned_range(note, matrix):
    """(first, last) .bim line a note gives for the start of `matrix`'s misaligned rows (last None
    when it names one line), or None."""
    m = re.search({"lrr": "LRR", "theta": "theta"}[matrix] + r" rows misaligned from \.bim line (\d+) \([^()]*?"
                  r"(?:; the first misaligned line between \d+ and (\d+))?\)", note)
    return None if m is None else (int(m.group(1)), int(m.group(2)) if m.group(2) else None)


def placed(note, matrix, line):
    """The note places `matrix`'s shift at `line`: in its range, or within 2 of its one line."""
    said = misaligned_range(note, matrix)
    if said is None:
        return False
    first, last = said
    return first <= line <= last if last is not None else abs(first - line) <= 2


def detections(seen, planted):
    """Per kind: (true detections, planted, all detections of that kind)."""
    found = {}
    for kind, source in (("swap", "phased"), ("imputed_swap", "imputed")):
        chrom, swapped = planted[kind]
        # Each kind's own per-chromosome flags: discordance with the phased, correlation with the imputed.
        flags = {(r["IID"], r["chrom"]) for r in seen["samples"] if r["chrom"] != "genome" and source in r["reason"]}
        found[kind] = (len({(i, chrom) for i in swapped} & flags), 2, len(flags))
    for matrix in ("lrr", "theta"):
        chrom, line = planted[matrix]
        said = {c for c, row in seen["summary"].items() if misaligned_from(row["notes"], matrix) is not None}
        hit = chrom in said and placed(seen["summary"][chrom]["notes"], matrix, line)
        found[matrix] = (int(hit), 1, len(said))
    return found


def sample_note_found(seen, chrom, name):
    """The chromosome whose phased .sample matches no sample is `attention` with a note naming it."""
    row = seen["summary"][chrom]
    return row["status"] == "attention" and name in row["notes"]


def bench(a):
    bins = {n: os.path.join(a.build_dir, n) for n in ("check_inputs", "split_genome", "lrr_summary")}
    totals = {}
    print("Samples with a homozygous chromosome in the real calls are left out of the sample rate.")
    print("seed\tsamples\tleft_out\tvariants\tclean_samples_flagged\tclean_variants_flagged\tclean_attention")
    places = []
    for seed in a.seeds:
        clean = os.path.join(a.work, f"seed{seed}", "clean")
        planted_dir = os.path.join(a.work, f"seed{seed}", "planted")
        shutil.rmtree(os.path.join(a.work, f"seed{seed}"), ignore_errors=True)
        build(clean, seed, *(["--theta-one-way"] if a.theta_one_way else []))
        copy_cohort(clean, planted_dir)
        planted = plant(planted_dir, seed)
        unrenamed = os.path.join(a.work, f"seed{seed}", "bcftools_sample")
        copy_cohort(clean, unrenamed)
        sample_chrom, sample_name = unrename_phased_sample(unrenamed)
        for w in (clean, planted_dir, unrenamed):
            r = run_workflow(w, bins)
            if r.returncode != 0:
                sys.exit(f"workflow failed in {w}:\n{r.stderr[-3000:]}")
        seen = outcome(clean)
        exempt = homozygous_samples(clean)
        s_rate, v_rate, _ = flag_rates(clean, seen, exempt)
        attention = sum(row["status"] != "pass" or row["notes"] != "" for row in seen["summary"].values())
        n, m = cohort_size(clean)
        print(f"{seed}\t{n}\t{','.join(sorted(exempt)) or '-'}\t{m}\t{100 * s_rate:.2f} %\t{100 * v_rate:.2f} %\t{attention} of {len(seen['summary'])}")
        seen_planted = outcome(planted_dir)
        for matrix in ("lrr", "theta"):
            chrom, line = planted[matrix]
            named = misaligned_range(seen_planted["summary"][chrom]["notes"], matrix)
            named = "none" if named is None else "-".join(str(x) for x in named if x is not None)
            places.append(f"{seed}\t{matrix}\t{chrom}\t{line}\t{named}")
        for kind, (hit, total, said) in detections(seen_planted, planted).items():
            t = totals.setdefault(kind, [0, 0, 0])
            t[0] += hit
            t[1] += total
            t[2] += said
        t = totals.setdefault("bcftools-sample", [0, 0, 0])
        hit = sample_note_found(outcome(unrenamed), sample_chrom, sample_name)
        t[0] += hit
        t[1] += 1
        t[2] += hit
    print("\nkind\tfound\tplanted\tdetections\trecall\tprecision")
    for kind, (hit, total, said) in totals.items():
        precision = f"{100 * hit / said:.1f} %" if said else "NA"
        print(f"{kind}\t{hit}\t{total}\t{said}\t{100 * hit / total:.1f} %\t{precision}")
    print("sex-mismatch\tNA (no X or Y in these genotypes)")
    print("\nseed\tshift\tchrom\tplanted_line\tnamed_line(s)")
    print("\n".join(places))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    b = sub.add_parser("bench")
    b.add_argument("--build-dir", required=True)
    b.add_argument("--work", required=True)
    b.add_argument("--seeds", type=int, nargs="+", default=[1, 2, 3])
    b.add_argument("--theta-one-way", action="store_true", help="every variant's theta oriented alike")
    a = ap.parse_args()
    a.build_dir, a.work = os.path.abspath(a.build_dir), os.path.abspath(a.work)
    bench(a)


if __name__ == "__main__":
    main()
