"""Inputs as biobanks ship them: the same cohort given as a genome-wide fileset and matrices, as
per-chromosome filesets and matrices, and as a genome-wide fileset with per-chromosome matrices,
gives the same tables (every merged table, the sex check, the summary, the report's lists and
every chromosome's own tables); the per-chromosome inputs are read where they lie, not split."""

import gzip
import os

from conftest import TABLES, hand_split, read_lines, run, run_workflow, simulate

CODES = ["1", "2", "3", "X", "Y", "XY", "MT"]


def outputs(out, checked=("1", "2", "3", "X")):
    """Every table a run leaves, by its path under out."""
    names = ["summary.tsv", "report.flagged_samples.tsv", "report.flagged_variants.tsv"]
    names += ["genome.sex_check.tsv"] if "X" in checked else []
    names += sorted(n for n in os.listdir(out) if n.startswith("genome.") and n.endswith(".txt.gz"))
    names += [f"chr{c}/check_inputs.{t}.txt.gz" for c in checked for t in TABLES]
    return {n: read_lines(os.path.join(out, n)) for n in names}


def test_genome_wide_and_per_chromosome_inputs_give_the_same_tables(tmp_path):
    w = str(tmp_path)
    config = simulate(w, "--sex-chromosomes")
    # Each chromosome's fileset and plain matrices, as a biobank ships them: hand/chr{code}.*
    hand_split(w, CODES)
    r = run_workflow(w, config)
    assert r.returncode == 0, r.stderr
    whole = outputs(os.path.join(w, "out"))
    assert len(whole) > 30 and all(len(lines) > 1 for lines in whole.values())

    layouts = {
        "out_chrom": {"bfile": "hand/chr{chrom}", "lrr": "hand/chr{chrom}.lrr.txt", "theta": "hand/chr{chrom}.theta.txt"},
        "out_matrices": {"lrr": "hand/chr{chrom}.lrr.txt", "theta": "hand/chr{chrom}.theta.txt"},
    }
    for out, keys in layouts.items():
        text = config.replace('out: "out"', f'out: "{out}"')
        for key, value in keys.items():
            text = "".join(f'{key}: "{value}"\n' if line.startswith(key + ":") else line + "\n"
                           for line in text.splitlines())
        # Chromosomes from the files present, not listed.
        if "bfile" in keys:
            text = "".join(line + "\n" for line in text.splitlines() if not line.startswith("chromosomes:"))
        assert text.count("{chrom}") == len(keys) + 3, text
        r = run_workflow(w, text)
        assert r.returncode == 0, out + r.stderr
        got = outputs(os.path.join(w, out))
        for name in whole:
            assert got[name] == whole[name], (out, name)
        # Read where they lie: nothing of a per-chromosome input split again.
        split = os.listdir(os.path.join(w, out, "split")) if os.path.isdir(os.path.join(w, out, "split")) else []
        assert not [f for f in split if ".lrr." in f or ".theta." in f], (out, split)
        assert ("bfile" in keys) == (not [f for f in split if f.endswith(".bed")]), (out, split)


def vcf_delivered(w, chrom):
    """Chromosome chrom's haplotypes and dosages as a phasing tool and an imputation server deliver
    them: a BCF named by IID with CHROM:POS_REF_ALT IDs, bgzipped VCFs of DS named by IID."""
    d, v = os.path.join(w, "data"), os.path.join(w, "vcf")
    os.makedirs(v, exist_ok=True)
    hap = os.path.join(v, f"chr{chrom}.hap.gz")
    with gzip.open(os.path.join(d, f"c.chr{chrom}.phased.haps.gz"), "rt") as fin, gzip.open(hap, "wt") as fout:
        for line in fin:
            f = line.rstrip("\n").split(" ")
            fout.write(" ".join([f"{f[0]}:{f[2]}_{f[3]}_{f[4]}", f"chr{f[0]}:{f[2]}", *f[2:]]) + "\n")
    sample = os.path.join(d, f"c.chr{chrom}.phased.sample")
    r = run(["bcftools", "convert", "--vcf-ids", "--hapsample2vcf", f"{hap},{sample}", "-Ob", "-o", "ph0.bcf"], cwd=v)
    assert r.returncode == 0, r.stderr
    with open(sample) as f, open(os.path.join(v, "names.txt"), "w") as names:
        names.writelines(line.split()[1] + "\n" for line in f.readlines()[2:])
    r = run(["bcftools", "reheader", "-s", "names.txt", "-o", f"chr{chrom}.phased.bcf", "ph0.bcf"], cwd=v)
    assert r.returncode == 0, r.stderr
    for i in (1, 2):
        stem = os.path.join(d, f"c.chr{chrom}.imputed{i}")
        r = run(["plink2", "--bgen", stem + ".bgen", "ref-first", "--sample", stem + ".sample",
                 "--set-all-var-ids", "chr@:#:$r:$a", "--new-id-max-allele-len", "100", "--export", "vcf",
                 "vcf-dosage=DS", "bgz", "id-paste=iid", "--out", f"chr{chrom}.dose{i}"], cwd=v)
        assert r.returncode == 0, r.stdout + r.stderr


def test_phased_and_imputed_vcf_give_the_tables_of_haps_and_bgen(tmp_path):
    w = str(tmp_path)
    # Unphased 8-bit dosages: a VCF's DS carries them exactly.
    config = simulate(w, "--bgen-coding", "unphased")
    r = run_workflow(w, config)
    assert r.returncode == 0, r.stderr
    whole = outputs(os.path.join(w, "out"), ("1", "2", "3"))
    for c in ("1", "2", "3"):
        vcf_delivered(w, c)
    lines = [line for line in config.splitlines() if not line.startswith(("haps:", "bgen:", "  - ", "out:"))]
    text = "\n".join(lines) + '\nout: "out_vcf"\nphased_vcf: "vcf/chr{chrom}.phased.bcf"\nimputed_vcf:\n' \
        '  - "vcf/chr{chrom}.dose1.vcf.gz"\n  - "vcf/chr{chrom}.dose2.vcf.gz"\nimputed_dosage: DS\n'
    r = run_workflow(w, text)
    assert r.returncode == 0, r.stderr
    got = outputs(os.path.join(w, "out_vcf"), ("1", "2", "3"))
    for name in whole:
        assert got[name] == whole[name], name
    # Converted under out/ and kept: a second run converts and checks nothing again.
    assert os.path.exists(os.path.join(w, "out_vcf", "phased", "chr2.haps.gz"))
    assert os.path.exists(os.path.join(w, "out_vcf", "imputed", "chr3.imputed2.bgen"))
    r = run_workflow(w, text, "--cores", "2", "-n")
    assert r.returncode == 0 and "Nothing to be done" in r.stdout + r.stderr, r.stdout
