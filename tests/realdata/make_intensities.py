#!/usr/bin/python3
"""LRR and theta matrices made from a PLINK fileset's real calls, as an array would give them:
theta's orientation random per variant (the .bim's first allele is unrelated to the array's A/B),
cluster centres that vary by variant and shift between two genotyping sets, per-sample LRR level
and spread and theta noise, and failing probes (call, LRR and theta missing together).
Writes OUT.bed/.bim/.fam (the calls of failed probes made missing), OUT.lrr.txt.gz,
OUT.theta.txt.gz and OUT.sample_info.txt (ID_imp = IID, as plink2's BGEN .sample gives it)."""

import argparse
import gzip
import io
import shutil

import numpy as np

SETS = ("setA", "setB")


def read_bed(prefix, n_samples, n_variants):
    """Copies of the .bim's first allele per variant and sample; 3 for missing."""
    row = (n_samples + 3) // 4
    raw = np.fromfile(prefix + ".bed", dtype=np.uint8)
    assert raw[:3].tolist() == [0x6C, 0x1B, 0x01] and raw.size == 3 + row * n_variants, "not a SNP-major .bed"
    codes = np.unpackbits(raw[3:].reshape(n_variants, row, 1), axis=2, bitorder="little")
    codes = codes.reshape(n_variants, row * 4, 2)[:, :n_samples]
    two_bit = codes[..., 0] + 2 * codes[..., 1]
    # 00: two copies of A1, 01: missing, 10: one, 11: none.
    return np.array([2, 3, 1, 0], dtype=np.int8)[two_bit]


def write_bed(path, geno):
    n_variants, n_samples = geno.shape
    two_bit = np.array([3, 2, 0, 1], dtype=np.uint8)[geno]  # by copies 0, 1, 2, missing
    padded = np.zeros((n_variants, (n_samples + 3) // 4 * 4), dtype=np.uint8)
    padded[:, :n_samples] = two_bit
    q = padded.reshape(n_variants, -1, 4)
    packed = q[..., 0] | (q[..., 1] << 2) | (q[..., 2] << 4) | (q[..., 3] << 6)
    with open(path, "wb") as f:
        f.write(bytes([0x6C, 0x1B, 0x01]))
        f.write(packed.astype(np.uint8).tobytes())


def write_matrix(path, values):
    # No time stamp in the gzip header: the same seed gives the same bytes.
    with open(path, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=1, mtime=0) as gz, \
            io.TextIOWrapper(gz, encoding="ascii") as f:
        for row in values:
            f.write("\t".join("NA" if v != v else f"{v:.3f}" for v in row.tolist()) + "\n")


def intensities(geno, sets, rng, one_way=False):
    n_variants, n_samples = geno.shape
    # Samples: LRR level (DNA quality) and spread, theta noise, a small missing-call rate.
    level = rng.normal(0, 0.04, n_samples)
    spread = np.clip(rng.lognormal(np.log(0.16), 0.18, n_samples), 0.10, 0.26)
    theta_sd = rng.uniform(0.015, 0.035, n_samples)
    miss_rate = rng.uniform(0, 0.004, n_samples)
    # Variants: where the three clusters sit, theta rising or falling with the copies of the
    # first allele, and the second set's clusters moved a little.
    centres = np.stack([rng.uniform(0.02, 0.08, n_variants), rng.normal(0.5, 0.03, n_variants),
                        rng.uniform(0.92, 0.98, n_variants)], axis=1)
    falling = rng.random(n_variants) < 0.5
    if one_way:  # as a simulator that orients theta one way does: for comparison only
        falling[:] = False
    centres[falling] = centres[falling][:, ::-1]
    set_shift = np.where(sets[None, :] == 1, rng.normal(0, 0.015, n_variants)[:, None], 0.0)
    lrr_offset = rng.normal(0, 0.03, n_variants)[:, None] + np.where(
        sets[None, :] == 1, rng.normal(0, 0.02, n_variants)[:, None], 0.0)
    # Failing probes: mildly in one set at 2 % of variants, badly at 0.3 %.
    fail = rng.random((n_variants, n_samples)) < miss_rate[None, :]
    for share, low, high in ((0.02, 0.01, 0.04), (0.003, 0.2, 0.4)):
        for v in np.flatnonzero(rng.random(n_variants) < share):
            in_set = sets == rng.integers(0, 2)
            fail[v] |= in_set & (rng.random(n_samples) < rng.uniform(low, high))
    geno = np.where(fail, 3, geno)

    called = geno != 3
    g = np.where(called, geno, 0)
    z = rng.standard_normal((n_variants, n_samples))
    centre = np.take_along_axis(centres, g.astype(np.int64), axis=1) + set_shift
    theta = np.clip(centre + theta_sd[None, :] * rng.standard_normal((n_variants, n_samples)), 0.001, 0.999)
    lrr = level[None, :] + lrr_offset + spread[None, :] * z
    # A missing call's intensities, where the probe gave any, belong to no cluster.
    theta = np.where(called, theta, rng.uniform(0.15, 0.85, (n_variants, n_samples)))
    lrr = np.where(called, lrr, -0.5 + spread[None, :] * z)
    gone = ~called & (rng.random((n_variants, n_samples)) < 0.6)
    lrr[gone | (rng.random(lrr.shape) < 0.0005)] = np.nan
    theta[gone | (rng.random(theta.shape) < 0.0005)] = np.nan
    return geno, lrr, theta


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--bfile", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--theta-one-way", action="store_true",
                    help="theta rising with the copies of the .bim's second allele at every variant")
    a = ap.parse_args()
    rng = np.random.default_rng(a.seed)
    with open(a.bfile + ".fam") as f:
        fam = [line.split() for line in f]
    with open(a.bfile + ".bim") as f:
        n_variants = sum(1 for _ in f)
    geno = read_bed(a.bfile, len(fam), n_variants)
    sets = rng.integers(0, 2, len(fam))
    geno, lrr, theta = intensities(geno, sets, rng, a.theta_one_way)
    write_bed(a.out + ".bed", geno)
    shutil.copy(a.bfile + ".bim", a.out + ".bim")
    shutil.copy(a.bfile + ".fam", a.out + ".fam")
    write_matrix(a.out + ".lrr.txt.gz", lrr)
    write_matrix(a.out + ".theta.txt.gz", theta)
    with open(a.out + ".sample_info.txt", "w") as f:
        f.write("ID_1\tID_2\tID_imp\tgenotypingSet\tinUniformAncestrySet\n")
        for (fid, iid, *_), s in zip(fam, sets):
            f.write(f"{fid}\t{iid}\t{iid}\t{SETS[s]}\t1\n")


if __name__ == "__main__":
    main()
