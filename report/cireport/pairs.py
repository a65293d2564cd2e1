"""Swap pairs: two samples flagged on one chromosome whose array calls each agree with the other's
phased haplotypes there. The discordance of a swap is that of two unrelated people (about 0.4
on the simulator); an array call set against its own haplotypes stays near 0, so one sample's
calls against the other's haplotypes tell a swap from two independent faults."""

import gzip
import itertools
import os

import numpy as np

from .files import ENCODING, ERRORS

# A pair is a swap when each one's calls against the other's haplotypes disagree on at most this
# fraction of the called variants, and on less than half of what they disagree with their own.
MAX_SWAP_DISCORDANCE = 0.05
# Fewer flagged samples than this on a chromosome are tested pair by pair (n^2 / 2 comparisons).
MAX_TESTED = 60
# Haplotype lines read at most: a fraction near 0 or near 0.4 is plain on a thousand variants, and
# a biobank's lines (two fields a sample) are split only up to the last sample tested.
MAX_VARIANTS = 1000

_A1_COPIES = np.array([2, -1, 1, 0], dtype=np.int8)  # .bed codes 00, 01 (missing), 10, 11


def _read_fam_ids(path):
    with open(path, encoding=ENCODING, errors=ERRORS) as f:
        return [tuple(line.split()[:2]) for line in f if line.strip()]


def array_calls(bed, bim_ids, fam_ids, wanted):
    """(variant ID -> (A1, A2, .bim row), {sample: copies of A1 per .bim row, -1 where missing})
    for the wanted samples; two empty maps when the .bed does not fit the .bim and .fam."""
    n = len(fam_ids)
    row = (n + 3) // 4
    cols = {s: fam_ids.index(s) for s in wanted if s in fam_ids}
    with open(bed, "rb") as f:
        data = f.read()
    if data[:3] != b"\x6c\x1b\x01" or len(data) != 3 + row * len(bim_ids):
        return {}, {}
    m = np.frombuffer(data, dtype=np.uint8, offset=3).reshape(len(bim_ids), row)
    out = {}
    per_sample = {s: _A1_COPIES[(m[:, i // 4] >> (2 * (i % 4))) & 3] for s, i in cols.items()}
    for k, (snp, a1, a2) in enumerate(bim_ids):
        out[snp] = (a1, a2, k)
    return out, per_sample


def phased_dosages(haps, sample_file, wanted, limit=MAX_VARIANTS):
    """(variant IDs, their alleles, {sample: copies of the haps' first allele per variant}) of the
    wanted samples, read from the .haps.gz and its .sample file."""
    with open(sample_file, encoding=ENCODING, errors=ERRORS) as f:
        ids = [tuple(line.split()[:2]) for line in f.readlines()[2:] if line.strip()]
    at = {s: ids.index(s) for s in wanted if s in ids}
    snps, alleles, rows = [], [], []
    opener = gzip.open if haps.endswith(".gz") else open
    last = 5 + 2 * (max(at.values()) + 1) if at else 5
    with opener(haps, "rt", encoding=ENCODING, errors=ERRORS) as f:
        for line in itertools.islice(f, limit):
            fields = line.split(None, last)
            snps.append(fields[1])
            alleles.append((fields[3], fields[4]))
            rows.append([2 - int(fields[5 + 2 * i]) - int(fields[6 + 2 * i]) for i in at.values()])
    table = np.array(rows, dtype=np.int8).reshape(len(rows), len(at))
    return snps, alleles, {s: table[:, j] for j, s in enumerate(at)}


def discordance(calls, dosage):
    called = calls >= 0
    return float(np.mean(calls[called] != dosage[called])) if called.any() else float("nan")


def find_swaps(flagged, bed, bim, fam, haps, sample_file, max_discordance=MAX_SWAP_DISCORDANCE):
    """Pairs (a, b) of the flagged samples ((FID, IID) tuples) that are swapped with each other on
    this chromosome, with each one's discordance against the other's haplotypes."""
    flagged = list(dict.fromkeys(flagged))[:MAX_TESTED]
    if len(flagged) < 2:
        return []
    with open(bim, encoding=ENCODING, errors=ERRORS) as f:
        bim_ids = [(p[1], p[4], p[5]) for p in (line.split() for line in f) if len(p) >= 6]
    index, calls = array_calls(bed, bim_ids, _read_fam_ids(fam), flagged)
    snps, alleles, dosages = phased_dosages(haps, sample_file, flagged)
    # The phased rows that are array variants, each as copies of the .bim's A1.
    rows, flip = [], []
    for k, (snp, (h1, h2)) in enumerate(zip(snps, alleles)):
        if snp in index:
            a1, a2, line = index[snp]
            if (h1, h2) in ((a1, a2), (a2, a1)):
                rows.append((k, line))
                flip.append(h1 != a1)
    if not rows:
        return []
    hap_rows = np.array([r[0] for r in rows])
    bed_rows = np.array([r[1] for r in rows])
    flip = np.array(flip)
    own = {}
    for s in flagged:
        if s in calls and s in dosages:
            d = dosages[s][hap_rows]
            own[s] = (calls[s][bed_rows], np.where(flip, 2 - d, d))
    pairs = []
    used = set()
    for a, b in itertools.combinations([s for s in flagged if s in own], 2):
        if a in used or b in used:
            continue
        ab = discordance(own[a][0], own[b][1])
        ba = discordance(own[b][0], own[a][1])
        self_a = discordance(*own[a])
        self_b = discordance(*own[b])
        if (ab <= max_discordance and ba <= max_discordance
                and ab < self_a / 2 and ba < self_b / 2):
            pairs.append((a, b, ab, ba))
            used.update((a, b))
    return pairs


def chromosome_files(log, base_dirs):
    """The split .bed/.bim/.fam and the phased .haps.gz/.sample a chromosome's check read, from the
    lines of its console log that name them; None when one of them is no longer there."""
    named = {}
    with open(log, encoding=ENCODING, errors=ERRORS) as f:
        for line in f:
            for key, prefix in (("bed", "====> Checking bed file: "), ("bim", "====> Checking bim file: "),
                                ("fam", "====> Checking fam file: "),
                                ("haps", "====> Checking haps.gz and sample files: ")):
                if line.startswith(prefix):
                    named.setdefault(key, line[len(prefix):].rstrip("\n"))
    if "haps" not in named or not named["haps"].endswith("{haps.gz,sample}"):
        return None
    stem = named.pop("haps")[: -len("{haps.gz,sample}")]
    named["haps"], named["sample"] = stem + "haps.gz", stem + "sample"
    if set(named) != {"bed", "bim", "fam", "haps", "sample"}:
        return None
    for base in base_dirs:
        found = {k: p if os.path.isabs(p) else os.path.join(base, p) for k, p in named.items()}
        if all(os.path.isfile(p) for p in found.values()):
            return found
    return None
