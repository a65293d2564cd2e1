"""One decision per flagged sample: every reason of every source (genome-wide tables, each
chromosome, the sex check) gathered in one row, with `exclude` or `review` by the rules below.

exclude: the sample's own data are unusable or its identity is in doubt: missing calls or
  intensities, a noisy LRR or BAF, DNA of another person, a recorded sex its X and Y contradict,
  phased or imputed data unlike its calls over the whole genome.
review: the sample may be kept once a file is fixed or the finding read: a swap or mix-up in one
  chromosome's phased or imputed file (the array data are fine; fix the file), LRR waves, a
  heterozygosity outside the cohort's (ancestry, inbreeding), XXY, X0, a mosaic loss of Y (a
  finding of this pipeline, not a fault), and any reason not known here.
A reason that reads a matrix whose rows are misaligned on some chromosome (the summary's notes)
is a review, not an exclusion: every sample's value then carries that chromosome's damage, so
the value is read again after the fix. A genome-wide discordance of a sample found swapped on a
chromosome is that swap averaged over the genome: a review too.
"""

import re

import pandas as pd

from .flags import GENOME

EXCLUDE = "exclude"
REVIEW = "review"
COLUMNS = ["FID", "IID", "decision", "reasons"]

# (text the flag's reason begins with, decision, matrix it reads or None)
RULES = [
    ("high missLRR", EXCLUDE, "LRR"),
    ("high missTheta", EXCLUDE, "theta"),
    ("high missGeno", EXCLUDE, None),
    ("noisy LRR", EXCLUDE, "LRR"),
    ("DNA contamination", EXCLUDE, "theta"),
    ("noisy BAF", EXCLUDE, "theta"),
    ("LRR waves", REVIEW, "LRR"),
    ("heterozygosity outside", REVIEW, None),
    ("sex check: mismatch", EXCLUDE, None),
    ("sex check:", REVIEW, None),
]
PER_CHROM_SWAP = "on this chromosome"
SWAP_WORDS = ("discordance", "correlation")
MISALIGNED = re.compile(r"\b(LRR|theta) rows misaligned from \.bim line (\d+) \(([^;]*); (\d+) variants")


def misaligned(summary):
    """(matrix, chrom, first .bim line, its variant ID, variants from there) of the summary's notes."""
    found = []
    for row in summary or []:
        for m in MISALIGNED.finditer(row.get("notes", "")):
            found.append((m.group(1), row["chrom"], int(m.group(2)), m.group(3), int(m.group(4))))
    return found


def _rule(reason, chrom):
    if any(w in reason for w in SWAP_WORDS) and "(swap?)" in reason:
        return (REVIEW if PER_CHROM_SWAP in reason or chrom != GENOME else EXCLUDE), None
    for start, decision, matrix in RULES:
        if reason.startswith(start):
            return decision, matrix
    return REVIEW, None


def sample_decisions(sample_flags, summary=None, swaps=None, whole="genome-wide"):
    """DataFrame FID IID decision reasons, exclusions first, each group in the flag list's order.
    swaps: {(chrom, (FID, IID)): (partner FID, partner IID)} of the pairs found swapped; whole: the
    name of the whole run's (merged) tables in the reasons."""
    swaps = swaps or {}
    bad = {}
    for matrix, chrom, *_ in misaligned(summary):
        bad.setdefault(matrix, []).append(chrom)
    rows = {}
    for fid, iid, chrom, reason, value, threshold in sample_flags[
            ["FID", "IID", "chrom", "reason", "value", "threshold"]].itertuples(index=False):
        entry = rows.setdefault((fid, iid), {})
        # One reason once, with every chromosome it was raised on (a swap of the whole genome's
        # phased files is one reason on many chromosomes).
        group = entry.setdefault((chrom == GENOME, reason), {"chroms": [], "values": [], "partners": []})
        group["chroms"].append(chrom)
        group["values"].append(f"{value} ({threshold})")
        partner = swaps.get((chrom, (fid, iid)))
        if partner:
            group["partners"].append((chrom, partner))
    out = []
    for (fid, iid), entry in rows.items():
        swapped = any(g["partners"] for g in entry.values())
        decisions, texts = [], []
        for (genome_wide, reason), g in entry.items():
            decision, matrix = _rule(reason, GENOME if genome_wide else g["chroms"][0])
            where = whole if genome_wide else ", ".join(f"chr{c}" for c in g["chroms"])
            text = f"{where}: {reason} {', '.join(g['values'])}"
            partners = list(dict.fromkeys(p for _, p in g["partners"]))
            if len(partners) == 1 and len(g["partners"]) == len(g["chroms"]):
                text += f"; swapped with {partners[0][0]} {partners[0][1]}?"
            else:
                text += "".join(f"; swapped with {p[0]} {p[1]}? (chr{c})" for c, p in g["partners"])
            if matrix in bad:
                decision = REVIEW
                text += f" [{matrix} rows misaligned on chr{', chr'.join(bad[matrix])}: read again after the fix]"
            # A genome-wide discordance of a sample found swapped on a chromosome is that swap.
            if not (genome_wide and swapped and "(swap?)" in reason):
                decisions.append(decision)
            texts.append(text)
        out.append((fid, iid, EXCLUDE if EXCLUDE in decisions else REVIEW, " | ".join(texts)))
    df = pd.DataFrame(out, columns=COLUMNS)
    order = df["decision"].map({EXCLUDE: 0, REVIEW: 1})
    return df.iloc[order.argsort(kind="stable")].reset_index(drop=True)


def swap_map(pairs_by_chrom):
    """{(chrom, sample): partner} from chrom -> [(a, b, ...)] pairs."""
    out = {}
    for chrom, pairs in pairs_by_chrom.items():
        for a, b, *_ in pairs:
            out[(chrom, a)] = b
            out[(chrom, b)] = a
    return out
