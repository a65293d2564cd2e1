"""Swap pairs from a chromosome's .bed and phased haplotypes, on a small fileset written here:
only the two samples whose data were exchanged pair up, whatever the allele order of the haps."""

import gzip
import random

import pytest

from cireport import pairs

N_VARIANTS = 200


def write_fileset(d, genotypes, haps_of, reversed_alleles):
    """genotypes[s][v]: copies of A1 of sample s (-1 missing); haps_of[k]: the sample whose
    genotypes the k-th .sample line carries; reversed_alleles: variants whose haps alleles are
    A2 A1."""
    n = len(genotypes)
    ids = [(f"F{s}", f"I{s}") for s in range(n)]
    with open(d / "c.fam", "w") as f:
        f.writelines(f"{a} {b} 0 0 1 -9\n" for a, b in ids)
    with open(d / "c.bim", "w") as f:
        f.writelines(f"1\trs{v}\t0\t{1000 + v}\tA\tG\n" for v in range(N_VARIANTS))
    code = {2: 0b00, 1: 0b10, 0: 0b11, -1: 0b01}
    body = bytearray()
    for v in range(N_VARIANTS):
        row = bytearray((n + 3) // 4)
        for s in range(n):
            row[s // 4] |= code[genotypes[s][v]] << (2 * (s % 4))
        body += row
    (d / "c.bed").write_bytes(b"\x6c\x1b\x01" + bytes(body))
    with open(d / "c.sample", "w") as f:
        f.write("ID_1 ID_2 missing\n0 0 0\n" + "".join(f"{a} {b} 0\n" for a, b in ids))
    with gzip.open(d / "c.haps.gz", "wt") as f:
        for v in range(N_VARIANTS):
            flip = v in reversed_alleles
            alleles = "G A" if flip else "A G"
            codes = []
            for k in range(n):
                g = max(genotypes[haps_of[k]][v], 0)
                first = (2 - g) if flip else g  # copies of the haps' first allele
                codes += ["0"] * first + ["1"] * (2 - first)
            f.write(f"1 rs{v} {1000 + v} {alleles} " + " ".join(codes) + "\n")
    return ids


@pytest.mark.parametrize("reversed_alleles", [set(), set(range(0, N_VARIANTS, 3))])
def test_only_the_exchanged_samples_pair_up(tmp_path, reversed_alleles):
    rng = random.Random(5)
    genotypes = [[rng.choice([0, 1, 1, 2]) for _ in range(N_VARIANTS)] for _ in range(6)]
    for v in range(0, N_VARIANTS, 17):
        genotypes[0][v] = -1  # a missing call is not a disagreement
    unrelated = [[rng.choice([0, 1, 1, 2]) for _ in range(N_VARIANTS)] for _ in range(2)]
    # Lines 0 and 1 exchanged; lines 2 and 3 each carry someone unrelated (two independent faults).
    haps_of = [1, 0, 6, 7, 4, 5]
    ids = write_fileset(tmp_path, genotypes + unrelated, haps_of + [6, 7], reversed_alleles)
    files = [str(tmp_path / n) for n in ("c.bed", "c.bim", "c.fam", "c.haps.gz", "c.sample")]
    found = pairs.find_swaps(ids[:4], *files)
    assert [(a, b) for a, b, _, _ in found] == [(ids[0], ids[1])]
    assert all(x == 0 for _, _, ab, ba in found for x in (ab, ba))
    # The two independent faults alone: no pair.
    assert pairs.find_swaps(ids[2:4], *files) == []
    # A crossed agreement above the limit is no pair either.
    assert pairs.find_swaps(ids[:2], *files, max_discordance=-1) == []
