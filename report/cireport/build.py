"""Whether the array and the imputed files look like different genome builds: check_inputs
matches array variants to BGEN variants by position and alleles; when few match that way but
many match by ID (rsid or variant ID of the BGEN blocks), the positions are on another build.
IDs need not tell (imputation servers name variants chr:pos:ref:alt on their own build): then
the positions do, when array variants find BGEN variants with their alleles at one shift that
their neighbours on the array share (another build moves a stretch of a chromosome as a whole).
Plain Python (numpy for the shifts): the workflow's check step imports it."""

import re
import struct

import numpy as np

FOUND = re.compile(r"^Found (\d+) variants in BGEN data out of (\d+) on SNP-array")
# Below this share of the array matched by position and alleles, the IDs are counted; the note
# is written when the IDs match at least MIN_ID_RATIO times as many variants and at least this
# share of the array.
FEW = 0.5


def found_counts(log_lines):
    """(matched, array variants) from the console's "Found N variants in BGEN data out of M"."""
    for line in log_lines:
        m = FOUND.match(line)
        if m:
            return int(m.group(1)), int(m.group(2))
    return None


def bgen_variants(path, ids, sites):
    """Adds the variant IDs and rsids of a BGEN v1.2 file's blocks to `ids`, and their positions by
    allele pair (sorted, upper case) to `sites` (the genotype data skipped)."""
    with open(path, "rb") as f:
        head = f.read(12)
        offset, _, count = struct.unpack("<III", head)
        f.seek(offset + 4)
        for _ in range(count):
            for k in range(3):  # variant ID, rsid, chromosome
                (n,) = struct.unpack("<H", f.read(2))
                text = f.read(n)
                if k < 2:
                    ids.add(text)
            (pos,) = struct.unpack("<I", f.read(4))
            (n_alleles,) = struct.unpack("<H", f.read(2))
            alleles = []
            for _ in range(n_alleles):
                (n,) = struct.unpack("<I", f.read(4))
                alleles.append(f.read(n).upper())
            sites.setdefault(tuple(sorted(alleles)), []).append(pos)
            (n,) = struct.unpack("<I", f.read(4))
            f.seek(n, 1)


def bgen_ids(path):
    """The variant IDs and rsids of a BGEN v1.2 file's blocks."""
    ids = set()
    bgen_variants(path, ids, {})
    return ids


# Shifts are looked for within this distance (GRCh37 and GRCh38 positions differ by up to a few
# Mb), on at most SHIFT_SAMPLE array variants spread over the chromosome. A shift counts when
# the array variant and its next two on the array all find a BGEN variant with their alleles at
# that same shift: by chance, with an imputed variant every 100 bp, about 1 in 25.
SHIFT_WINDOW = 5_000_000
SHIFT_SAMPLE = 2000


def shifted_matches(bim_sites, sites):
    """(array variants tested, of them matched at a nonzero shift their next two share, the most
    common such shift). bim_sites: (pos, allele pair) in .bim order."""
    by_pair = {k: np.unique(np.asarray(v, dtype=np.int64)) for k, v in sites.items()}
    sites_sorted = sorted(bim_sites)

    def shifts(pos, pair):
        p = by_pair.get(pair)
        if p is None:
            return np.zeros(0, dtype=np.int64)
        lo, hi = np.searchsorted(p, [pos - SHIFT_WINDOW, pos + SHIFT_WINDOW + 1])
        d = p[lo:hi] - pos
        return d[d != 0]

    if len(sites_sorted) < 3:
        return 0, 0, None
    starts = np.unique(np.linspace(0, len(sites_sorted) - 3, min(SHIFT_SAMPLE, len(sites_sorted) - 2)).astype(int))
    found, common = 0, {}
    for i in starts:
        shared = shifts(*sites_sorted[i])
        for j in (i + 1, i + 2):
            if not len(shared):
                break
            shared = np.intersect1d(shared, shifts(*sites_sorted[j]), assume_unique=True)
        if len(shared):
            found += 1
            d = int(shared[np.argmin(np.abs(shared))])
            common[d] = common.get(d, 0) + 1
    return len(starts), found, (max(common, key=common.get) if common else None)


def found_in_record(record):
    """(matched, array variants) from a run record, or None when the run did not count them."""
    if not record or record.get("variantsInBgen") is None or record.get("variants") is None:
        return None
    return record["variantsInBgen"], record["variants"]


def build_note(counts, bim_path, bgen_paths):
    """The note, or "" when the positions match well enough (or the counts, (matched, array
    variants) as found_in_record or found_counts give them, are unknown)."""
    if counts is None or counts[1] == 0 or counts[0] >= FEW * counts[1]:
        return ""
    ids, sites = set(), {}
    try:
        for path in bgen_paths:
            bgen_variants(path, ids, sites)
        by_id, bim_sites = 0, []
        with open(bim_path, "rb") as bim:
            for line in bim:
                fields = line.split()
                if len(fields) < 6:
                    continue
                by_id += fields[1] in ids
                if fields[3].isdigit():
                    bim_sites.append((int(fields[3]), tuple(sorted((fields[4].upper(), fields[5].upper())))))
    except (OSError, struct.error):
        return ""
    matched, total = counts
    start = (f"array and imputed data look like different genome builds: {matched} of {total} array "
             f"variants match the imputed files by position and alleles")
    if by_id >= FEW * total and by_id >= 2 * matched:
        return f"{start}, {by_id} by ID"
    tested, shifted, shift = shifted_matches(bim_sites, sites)
    if tested and shifted >= FEW * tested:
        return (f"{start}; {shifted} of {tested} tested find theirs at a shift their neighbours on the array share "
                f"(most often {shift:+d} bp)")
    return ""
