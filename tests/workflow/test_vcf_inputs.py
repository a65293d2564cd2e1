"""Phased and imputed data given as VCF/BCF (workflow/scripts/vcf_inputs.py): a cohort's haplotypes
and BGEN files written out as a phasing tool and an imputation server deliver them (bcftools, plink2),
converted back, give check_inputs' tables byte for byte; and what cannot be converted is named."""

import gzip
import os
import subprocess
import sys

import pytest

from conftest import REPO, binary, run

SCRIPT = os.path.join(REPO, "workflow", "scripts", "vcf_inputs.py")
TABLES = ["snp_stats", "sample_stats", "phased_stats", "imputed_stats"]


def convert(kind, *args):
    return subprocess.run([sys.executable, SCRIPT, kind, *map(str, args)], capture_output=True, text=True)


def as_delivered(d):
    """d/c.* as VCF/BCF: haplotypes phased BCF with the IIDs as sample names and REF/ALT IDs
    (chr:pos), dosages VCF (DS) with IIDs or ID_imp as names, IDs chr:pos:ref:alt."""
    hap = os.path.join(d, "ph.hap.gz")
    with gzip.open(os.path.join(d, "c.phased.haps.gz"), "rt") as fin, gzip.open(hap, "wt") as fout:
        for line in fin:
            f = line.rstrip("\n").split(" ")
            # bcftools' --vcf-ids layout: CHROM:POS_REF_ALT first, then the ID; the ID as a server writes it.
            fout.write(" ".join([f"{f[0]}:{f[2]}_{f[3]}_{f[4]}", f"chr{f[0]}:{f[2]}", *f[2:]]) + "\n")
    r = run(["bcftools", "convert", "--vcf-ids", "--hapsample2vcf", f"{hap},c.phased.sample", "-Ob", "-o",
             "ph0.bcf"], cwd=d)
    assert r.returncode == 0, r.stderr
    # Phasing tools name samples by IID.
    with open(os.path.join(d, "c.phased.sample")) as f:
        names = [line.split()[1] for line in f.readlines()[2:]]
    with open(os.path.join(d, "names.txt"), "w") as f:
        f.write("".join(n + "\n" for n in names))
    r = run(["bcftools", "reheader", "-s", "names.txt", "-o", "phased.bcf", "ph0.bcf"], cwd=d)
    assert r.returncode == 0, r.stderr
    for i in (1, 2):
        r = run(["plink2", "--bgen", f"c.imputed{i}.bgen", "ref-first", "--sample", f"c.imputed{i}.sample",
                 "--set-all-var-ids", "chr@:#:$r:$a", "--new-id-max-allele-len", "100",
                 "--export", "vcf", "vcf-dosage=DS", "bgz", "id-paste=iid", "--out", f"imputed{i}"], cwd=d)
        assert r.returncode == 0, r.stdout + r.stderr


def check(d, out, haps, bgens):
    os.makedirs(os.path.join(d, out), exist_ok=True)
    r = run([binary("check_inputs"), f"{out}/c", "c.sample_info.txt", "c", "c.lrr.txt", "c.theta.txt", haps, *bgens],
            cwd=d)
    assert r.returncode == 0, r.stdout
    return r.stdout


@pytest.fixture(scope="module")
def delivered(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("vcf"))
    # Unphased 8-bit dosages: a VCF's DS carries them exactly (phased BGEN probabilities it cannot).
    r = run([binary("simulate_cohort"), "--samples", "120", "--variants", "400", "--sets", "2", "--bgen-files", "2",
             "--bgen-coding", "unphased", "--seed", "5", "--out-dir", d, "--prefix", "c"], cwd=d)
    assert r.returncode == 0, r.stderr
    as_delivered(d)
    return d


def test_converted_vcf_gives_the_tables_of_the_original_files(delivered):
    d = delivered
    r = convert("phased", "--bim", f"{d}/c.bim", "--vcf", f"{d}/phased.bcf", "--out", f"{d}/conv/c.phased",
                "--fam", f"{d}/c.fam")
    assert r.returncode == 0, r.stderr
    for i in (1, 2):
        r = convert("imputed", "--bim", f"{d}/c.bim", "--vcf", f"{d}/imputed{i}.vcf.gz", "--out",
                    f"{d}/conv/c.imputed{i}", "--sample-info", f"{d}/c.sample_info.txt")
        assert r.returncode == 0, r.stderr
    original = check(d, "o1", "c.phased", ["c.imputed1.bgen", "c.imputed2.bgen"])
    converted = check(d, "o2", "conv/c.phased", ["conv/c.imputed1.bgen", "conv/c.imputed2.bgen"])
    for t in TABLES:
        with gzip.open(f"{d}/o1/c.{t}.txt.gz", "rb") as a, gzip.open(f"{d}/o2/c.{t}.txt.gz", "rb") as b:
            assert a.read() == b.read(), t
    # The same samples matched and variants found (only the files' names differ on the console).
    keep = lambda text: [l for l in text.splitlines() if l.startswith(("WARNING", "Read IDs", "Found", "Checked"))]
    assert keep(original) == keep(converted)


def test_only_the_array_positions_are_converted(delivered, tmp_path):
    d = delivered
    r = convert("imputed", "--bim", f"{d}/c.bim", "--vcf", f"{d}/imputed1.vcf.gz", "--out", f"{tmp_path}/x",
                "--sample-info", f"{d}/c.sample_info.txt")
    assert r.returncode == 0, r.stderr
    positions = {line.split()[3] for line in open(f"{d}/c.bim")}
    q = run(["plink2", "--bgen", f"{tmp_path}/x.bgen", "ref-first", "--sample", f"{tmp_path}/x.sample",
             "--make-just-pvar", "--out", f"{tmp_path}/x"], cwd=str(tmp_path))
    assert q.returncode == 0, q.stdout
    rows = [line.split("\t") for line in open(f"{tmp_path}/x.pvar") if not line.startswith("#")]
    assert rows and all(row[1] in positions for row in rows)
    total = run(["bcftools", "view", "-H", f"{d}/imputed1.vcf.gz"], cwd=d).stdout.count("\n")
    assert len(rows) < total  # the simulator writes imputed-only variants too


@pytest.mark.parametrize("case, expected", [
    ("wrong_chromosome", "no chromosome 7 among its contigs"),
    ("missing_genotype", "is not a haplotype code"),
    ("not_a_file", "phased.nope"),
])
def test_what_cannot_be_converted_is_named(delivered, tmp_path, case, expected):
    d = delivered
    bim, vcf = f"{d}/c.bim", f"{d}/phased.bcf"
    if case == "wrong_chromosome":
        with open(bim) as f, open(f"{tmp_path}/c.bim", "w") as out:
            out.writelines("7" + line[line.index("\t"):] for line in f)
        bim = f"{tmp_path}/c.bim"
    elif case == "missing_genotype":
        text = run(["bcftools", "view", vcf], cwd=d).stdout.splitlines(keepends=True)
        first = next(i for i, line in enumerate(text) if not line.startswith("#"))
        fields = text[first].rstrip("\n").split("\t")
        fields[9] = ".|."
        text[first] = "\t".join(fields) + "\n"
        with open(f"{tmp_path}/m.vcf", "w") as f:
            f.writelines(text)
        vcf = f"{tmp_path}/m.vcf"
    else:
        vcf = f"{d}/phased.nope"
    r = convert("phased", "--bim", bim, "--vcf", vcf, "--out", f"{tmp_path}/out", "--fam", f"{d}/c.fam")
    assert r.returncode == 1
    lines = r.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("ERROR: ") and expected in lines[0], r.stderr
    assert not os.path.exists(f"{tmp_path}/out.haps.gz") and not os.path.exists(f"{tmp_path}/out.sample")
