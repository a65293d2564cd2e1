"""The workflow on real 1000 Genomes genotypes (chromosomes 20 and 21, 178 samples) phased by
SHAPEIT4 and Eagle, imputed by Beagle, BGEN by plink2, intensities made from the calls
(build_cohort.sh): the healthy cohort passes quietly, and each fault planted into a copy is found
where it was planted."""

import gzip
import os
import subprocess

import numpy as np
import pytest

import realcohort
from make_intensities import read_bed, write_bed

# The targets of a healthy cohort: at most 0.5 % of samples and 1 % of variants flagged.
MAX_SAMPLES_FLAGGED, MAX_VARIANTS_FLAGGED = 0.005, 0.01


def binaries():
    bins = {}
    for name in ("check_inputs", "split_genome", "lrr_summary"):
        bins[name] = os.environ.get(name.upper() + "_BIN") or pytest.fail(f"{name.upper()}_BIN is not set (ctest sets it)")
    return bins


@pytest.fixture(scope="module")
def cohorts(tmp_path_factory):
    base = tmp_path_factory.mktemp("real")
    clean, planted_dir = str(base / "clean"), str(base / "planted")
    realcohort.build(clean, 1)
    realcohort.copy_cohort(clean, planted_dir)
    planted = realcohort.plant(planted_dir, 1)
    unrenamed = str(base / "bcftools_sample")
    realcohort.copy_cohort(clean, unrenamed)
    sample_file = realcohort.unrename_phased_sample(unrenamed)
    for w in (clean, planted_dir, unrenamed):
        r = realcohort.run_workflow(w, binaries())
        assert r.returncode == 0, r.stderr[-3000:]
    return {"clean": clean, "planted_dir": planted_dir, "planted": planted, "unrenamed": unrenamed,
            "sample_file": sample_file}


def test_cohort_is_built_as_a_user_would_and_every_sample_matched(cohorts):
    """The tools' outputs meet check_inputs as they are: every phased and imputed sample is a
    cohort sample and every array variant is in the BGEN files."""
    n, m = realcohort.cohort_size(cohorts["clean"])
    assert (n, m) == (178, 1521 + 1813)
    for chrom in realcohort.CHROMS:
        with open(os.path.join(cohorts["clean"], "out", f"chr{chrom}", "check_inputs.log")) as f:
            log = f.read()
        assert log.count(f"Read IDs of {n} samples in sample file") == 2, chrom
        assert "IDs not in sample info file" not in log, chrom
        found, total = log.split("Found ")[1].split(" variants in BGEN data out of ")
        assert found == total.split()[0], (chrom, found, total)


def test_bed_written_back_byte_for_byte(tmp_path):
    """The intensity maker rewrites the .bed: a plink-written one with a sample count that is not
    a multiple of 4 (379) must come back unchanged, padding bits included."""
    raw = subprocess.run(["zcat", "/usr/share/doc/bio-eagle/examples/EUR_test.bed.gz"], capture_output=True, check=True).stdout
    (tmp_path / "eur.bed").write_bytes(raw)
    geno = read_bed(str(tmp_path / "eur"), 379, 2000)
    assert {int(v) for v in np.unique(geno)} <= {0, 1, 2, 3} and (geno == 1).any()
    write_bed(str(tmp_path / "back.bed"), geno)
    assert (tmp_path / "back.bed").read_bytes() == raw


def test_theta_orientation_mixed_as_on_real_arrays(cohorts):
    """About half the variants' theta falls with the copies of the .bim's first allele, and the
    failed probes' calls are missing with their intensities."""
    n, m = realcohort.cohort_size(cohorts["clean"])
    geno = read_bed(os.path.join(cohorts["clean"], "data", "cohort"), n, m)
    with gzip.open(os.path.join(cohorts["clean"], "data", "cohort.theta.txt.gz"), "rt") as f:
        theta = np.array([[float("nan") if v == "NA" else float(v) for v in line.rstrip("\n").split("\t")] for line in f])
    falling = tested = 0
    for g, t in zip(geno, theta):
        ok = (g != 3) & ~np.isnan(t)
        hom0, hom2 = t[ok & (g == 0)], t[ok & (g == 2)]
        if hom0.size and hom2.size:
            tested += 1
            falling += hom2.mean() < hom0.mean()
    assert tested > m / 2 and 0.45 < falling / tested < 0.55, (falling, tested)
    missing = geno == 3
    assert 0.001 < missing.mean() < 0.02 and np.isnan(theta[missing]).mean() > 0.5


def test_healthy_cohort_every_chromosome_passes_without_note(cohorts):
    seen = realcohort.outcome(cohorts["clean"])
    got = {c: (row["status"], row["notes"]) for c, row in seen["summary"].items()}
    assert got == {c: ("pass", "") for c in realcohort.CHROMS}


def test_real_loss_of_heterozygosity_flagged(cohorts):
    """NA20509's chromosome 21 is almost all homozygous in the shipped calls (9 heterozygous of
    1,806): a real finding the heterozygosity flag must make."""
    assert realcohort.homozygous_samples(cohorts["clean"]) == {"NA20509"}
    seen = realcohort.outcome(cohorts["clean"])
    reasons = [r["reason"] for r in seen["samples"] if r["IID"] == "NA20509"]
    assert any("heterozygosity" in reason for reason in reasons), reasons


def test_healthy_cohort_samples_flagged_within_target(cohorts):
    seen = realcohort.outcome(cohorts["clean"])
    exempt = realcohort.homozygous_samples(cohorts["clean"])
    rate, _, flagged = realcohort.flag_rates(cohorts["clean"], seen, exempt)
    assert rate <= MAX_SAMPLES_FLAGGED, (rate, flagged, [(r["IID"], r["reason"]) for r in seen["samples"]])


def test_healthy_cohort_variants_flagged_within_target(cohorts):
    seen = realcohort.outcome(cohorts["clean"])
    _, rate, _ = realcohort.flag_rates(cohorts["clean"], seen)
    reasons = {}
    for r in seen["variants"]:
        reasons[r["reason"]] = reasons.get(r["reason"], 0) + 1
    assert rate <= MAX_VARIANTS_FLAGGED, (rate, reasons)


def test_no_sex_check_without_sex_chromosomes(cohorts):
    # The packages' genotypes have no X or Y: the workflow writes no sex check, so no sex call
    # can be wrong here and no sex mismatch can be planted.
    assert realcohort.outcome(cohorts["clean"])["sex_check"] is None


def test_planted_swaps_flagged_on_their_chromosomes_alone(cohorts):
    """A pair swapped in chromosome 21's phased .sample and another in chromosome 20's BGEN
    .sample: each pair flagged on its chromosome, by the statistic of its file, and no one else."""
    seen = realcohort.outcome(cohorts["planted_dir"])
    per_chrom = {(r["IID"], r["chrom"], "phased" in r["reason"]) for r in seen["samples"] if r["chrom"] != "genome"}
    expected = set()
    for kind, phased in (("swap", True), ("imputed_swap", False)):
        chrom, swapped = cohorts["planted"][kind]
        expected |= {(iid, chrom, phased) for iid in swapped}
    assert per_chrom == expected


@pytest.mark.parametrize("matrix,other", [("lrr", "theta"), ("theta", "lrr")])
def test_planted_row_shift_named_at_its_line(cohorts, matrix, other):
    seen = realcohort.outcome(cohorts["planted_dir"])
    chrom, line = cohorts["planted"][matrix]
    row = seen["summary"][chrom]
    # In the note's range of first lines (or within 2 of its one line).
    assert row["status"] == "attention" and realcohort.placed(row["notes"], matrix, line), (line, row["notes"])
    # The other matrix of that chromosome is aligned.
    assert realcohort.misaligned_from(row["notes"], other) is None, row["notes"]


def test_phased_sample_as_bcftools_writes_it_is_no_silent_pass(cohorts):
    """bcftools' .sample (ID_1 = IID) left as it is matches none of the cohort's ID pairs: the
    chromosome gets attention with a note naming the file."""
    chrom, name = cohorts["sample_file"]
    with open(os.path.join(cohorts["unrenamed"], "out", f"chr{chrom}", "check_inputs.log")) as f:
        assert "WARNING: sample file contains 178 IDs not in sample info file" in f.read()
    row = realcohort.outcome(cohorts["unrenamed"])["summary"][chrom]
    assert row["status"] == "attention" and name in row["notes"], row
