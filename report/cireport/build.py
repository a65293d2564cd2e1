"""Whether the array and the imputed files look like different genome builds: check_inputs
matches array variants to BGEN variants by position and alleles; when few match that way but
many match by ID (rsid or variant ID of the BGEN blocks), the positions are on another build.
Plain Python: the workflow's check step imports it."""

import re
import struct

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


def bgen_ids(path):
    """The variant IDs and rsids of a BGEN v1.2 file's blocks (the genotype data skipped)."""
    ids = set()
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
            f.read(4)  # position
            (alleles,) = struct.unpack("<H", f.read(2))
            for _ in range(alleles):
                (n,) = struct.unpack("<I", f.read(4))
                f.seek(n, 1)
            (n,) = struct.unpack("<I", f.read(4))
            f.seek(n, 1)
    return ids


def build_note(log_lines, bim_path, bgen_paths):
    """The note, or "" when the positions match well enough (or the counts are unknown)."""
    counts = found_counts(log_lines)
    if counts is None or counts[1] == 0 or counts[0] >= FEW * counts[1]:
        return ""
    ids = set()
    try:
        for path in bgen_paths:
            ids |= bgen_ids(path)
        with open(bim_path, "rb") as bim:
            by_id = sum(1 for line in bim if len(line.split()) > 1 and line.split()[1] in ids)
    except (OSError, struct.error):
        return ""
    matched, total = counts
    if by_id < FEW * total or by_id < 2 * matched:
        return ""
    return (f"array and imputed data look like different genome builds: {matched} of {total} array "
            f"variants match the imputed files by position and alleles, {by_id} by ID")
