"""Allele coding of the phased and imputed tables against the .bim, decided per variant from the
alleles each file names, and the per-variant annotations the report flags from (flags.py)."""

from dataclasses import dataclass, field

import numpy as np


AMBIGUOUS = {("A", "T"), ("T", "A"), ("C", "G"), ("G", "C")}


def is_strand_ambiguous(a1, a2):
    pair = {str(a1).upper(), str(a2).upper()}
    return pair == {"A", "T"} or pair == {"C", "G"}


def split_imputed_key(key):
    """chr:pos_A1_A2 -> (chr, pos, A1, A2); alleles None when the key cannot be split in two."""
    chrom, _, rest = key.rpartition(":")
    pos, _, alleles = rest.partition("_")
    parts = alleles.split("_")
    if len(parts) != 2:
        return chrom, pos, None, None
    return chrom, pos, parts[0], parts[1]


class BimIndex:
    """Looks up variants of the .bim: by ID (phased table) and by position and alleles in either
    order (imputed table), as the run matched them; per chromosome when the tables have one."""

    def __init__(self, bim, by_chrom):
        self.by_chrom = by_chrom
        chroms = list(bim["chrom"]) if by_chrom else [None] * len(bim)
        ids, pos, a1, a2 = list(bim["snpID"]), list(bim["pos"]), list(bim["A1"]), list(bim["A2"])
        self.by_id = dict(zip(zip(chroms, ids), zip(a1, a2)))
        # The first variant of a key in .bim order; a key with the alleles the other way round
        # wins, as in the run's matching. (Reversed, so that the first one is written last.)
        keys = [p + "_" + x + "_" + y for p, x, y in zip(pos, a1, a2)]
        self.by_key = {k: (snp, False) for k, snp in zip(zip(chroms[::-1], keys[::-1]), ids[::-1])}
        flipped = [p + "_" + y + "_" + x for p, x, y in zip(pos, a1, a2)]
        self.by_key.update((k, (snp, True)) for k, snp in zip(zip(chroms, flipped), ids))

    def alleles(self, chrom, snp):
        return self.by_id.get((chrom if self.by_chrom else None, snp))

    def imputed(self, chrom, key):
        """(snpID, alleles_swapped) of an imputed key, or None."""
        rest = key.rpartition(":")[2]
        return self.by_key.get((chrom if self.by_chrom else None, rest))


def orientation(af, af_other, expected_flipped, tol):
    """Per variant: +1 when af_other agrees with the expected orientation, -1 when it agrees
    with the opposite one, 0 when undecidable (frequency near 0.5, undefined, or neither fits).
    `expected_flipped` says, per variant, whether af_other is expected near 1 - af."""
    af = np.asarray(af, dtype=float)
    other = np.asarray(af_other, dtype=float)
    expect = np.where(expected_flipped, 1.0 - af, af)
    d_expected = np.abs(other - expect)
    d_opposite = np.abs(other - (1.0 - expect))
    informative = np.abs(af - 0.5) > tol
    result = np.zeros(len(af), dtype=int)
    result[informative & (d_expected <= tol)] = 1
    result[informative & (d_opposite <= tol)] = -1
    return result


COMPLEMENT = {"A": "T", "T": "A", "C": "G", "G": "C"}
# How a file codes a variant against the .bim, from the alleles both name: the allele its value
# counts (haplotype code 1, the BGEN file's first allele) is the .bim's first allele (SAME) or its
# second (REVERSED, the value expected at 1 - AF), the same on the other strand (complements), or
# neither (DIFFER); UNKNOWN without the alleles of both.
SAME, REVERSED, STRAND, STRAND_REVERSED, DIFFER, UNKNOWN = (
    "same", "reversed", "other strand", "other strand, reversed", "differ", "unknown")
CODINGS = [SAME, REVERSED, STRAND, STRAND_REVERSED, DIFFER, UNKNOWN]


def allele_coding(counted, other, bim_a1, bim_a2):
    """The coding of one variant (see CODINGS); `counted` is the allele the file's value counts.
    A .bim allele 0 (missing: plink's code at a monomorphic variant) is decided by the other one."""
    c, o, b1, b2 = (str(x).upper() for x in (counted, other, bim_a1, bim_a2))
    if (c, o) == (b1, b2):
        return SAME
    if (c, o) == (b2, b1):
        return REVERSED
    if "0" in (b1, b2):
        known = b2 if b1 == "0" else b1
        if known in (c, o):
            return SAME if (c == b1 or o == b2) else REVERSED
    cc, oc = COMPLEMENT.get(c), COMPLEMENT.get(o)
    if cc is not None and oc is not None:
        if (cc, oc) == (b1, b2):
            return STRAND
        if (cc, oc) == (b2, b1):
            return STRAND_REVERSED
    return DIFFER


@dataclass
class AgreementResult:
    """Per-variant annotations of a phased or imputed table, in table order."""
    name: str
    other: str                  # AFphased or AFimp
    flipped: np.ndarray = None  # frequency fits the opposite of the orientation the alleles give
    ambiguous: np.ndarray = None
    low_r2: np.ndarray = None
    af_mismatch: np.ndarray = None
    undecidable: np.ndarray = None  # frequency too near 0.5 to tell the orientation
    alleles: list = None        # the .bim's alleles (phased) or the BGEN file's (imputed), or None
    coding: np.ndarray = None   # CODINGS, per variant
    named: list = None          # phased: (allele of code 0, allele of code 1) the haps line names, or None
    codings: dict = field(default_factory=dict)   # chrom -> {coding: variants}


def _phased_named(df, phased_alleles):
    """(allele0, allele1) per phased_stats row from the phased_alleles table written beside it,
    or None per row when the table is absent or does not line up with it row for row."""
    n = len(df)
    if phased_alleles is None or len(phased_alleles) != n:
        return [None] * n
    same = np.array_equal(phased_alleles["snpID"].to_numpy(), df["snpID"].to_numpy())
    if "chrom" in df.columns:
        same = same and "chrom" in phased_alleles.columns and np.array_equal(
            phased_alleles["chrom"].to_numpy(), df["chrom"].to_numpy())
    if not same:
        return [None] * n
    return list(zip(phased_alleles["allele0"].to_numpy(), phased_alleles["allele1"].to_numpy()))


def annotate_agreement(df, kind, th, bim_index=None, phased_alleles=None):
    """Annotates the phased ("phased") or imputed ("imputed") table.

    The orientation is decided per variant from the alleles each file names, never from a
    majority of the table: haplotype code 1 counts the allele the haps line names second
    (phased_alleles, written beside the phased table), a dosage the BGEN file's first allele
    (its key); AF counts the .bim's first allele. A variant whose frequency fits the opposite
    orientation is a flip. A file that codes REF/ALT against a minor-first .bim flags nothing.
    Without the .bim (or the haps alleles) the orientation is unknown: no flips, and only
    frequencies that fit neither AF nor 1 - AF disagree."""
    other = "AFphased" if kind == "phased" else "AFimp"
    res = AgreementResult(kind, other)
    n = len(df)
    chroms = df["chrom"].to_numpy() if "chrom" in df.columns else np.array([None] * n, dtype=object)
    on = chroms if (bim_index is not None and bim_index.by_chrom) else [None] * n
    coding = np.full(n, UNKNOWN, dtype=object)
    alleles = [None] * n
    res.named = [None] * n
    if kind == "imputed":
        # As split_imputed_key and BimIndex.imputed, inline: a genome has millions of keys.
        rests = [key.rpartition(":")[2] for key in df["snp"].to_numpy()]
        parts = [rest.split("_") for rest in rests]
        alleles = [(p[1], p[2]) if len(p) == 3 else None for p in parts]
        if bim_index is not None:
            # The run matched a BGEN variant only with the .bim's alleles in one order or the other.
            look = bim_index.by_key.get
            for i, (c, rest) in enumerate(zip(on, rests)):
                hit = look((c, rest))
                if hit is not None:
                    coding[i] = REVERSED if hit[1] else SAME
    else:
        named = _phased_named(df, phased_alleles)
        res.named = named
        if bim_index is not None:
            look = bim_index.by_id.get
            alleles = [look(key) for key in zip(on, df["snpID"].to_numpy())]
            for i, (a, h) in enumerate(zip(alleles, named)):
                if a is not None and h is not None:
                    coding[i] = allele_coding(h[1], h[0], a[0], a[1])
    res.alleles = alleles
    res.coding = coding
    for chrom in dict.fromkeys(chroms):
        values, counts = np.unique(coding[chroms == chrom].astype(str), return_counts=True)
        res.codings[chrom] = dict(zip(values.tolist(), counts.tolist()))

    af = df["AF"].to_numpy()
    af_other = df[other].to_numpy()
    known = np.isin(coding, [SAME, REVERSED, STRAND, STRAND_REVERSED])
    expected_flipped = np.isin(coding, [REVERSED, STRAND_REVERSED])
    relative = orientation(af, af_other, expected_flipped, th.af_tol)
    res.flipped = known & (relative == -1)
    # Frequencies that fit neither orientation (or, where the alleles do not tell it, neither AF
    # nor 1 - AF): another variant, or a different population.
    expect = np.where(expected_flipped, 1.0 - af, af)
    with np.errstate(invalid="ignore"):
        mismatch = np.where(known, np.abs(af_other - expect) > th.af_tol,
                            np.minimum(np.abs(af_other - af), np.abs(af_other - (1.0 - af))) > th.af_tol)
    r2 = df["r2"].to_numpy()
    if kind == "imputed":
        with np.errstate(invalid="ignore"):
            mismatch &= r2 >= th.min_r2_af_imputed
    res.af_mismatch = mismatch & ~res.flipped & ~np.isnan(af_other) & ~np.isnan(af)

    res.undecidable = ~(np.abs(af - 0.5) > th.af_tol)
    res.ambiguous = np.array([a is not None and (a[0].upper(), a[1].upper()) in AMBIGUOUS for a in alleles], dtype=bool)
    limit = th.min_r2_imputed if kind == "imputed" else th.min_r2
    with np.errstate(invalid="ignore"):
        low = np.asarray(r2 < limit, dtype=bool) & ~np.isnan(r2)
    if kind == "imputed":
        common = (af_other > th.min_maf_imputed) & (af_other < 1 - th.min_maf_imputed)
        low &= common
    res.low_r2 = low
    return res
