"""The notes of summary.tsv: what needs a look on a chromosome whose check passed. Misaligned
intensity rows (alignment.py) and warning rates far outside the other chromosomes'. Plain Python:
the workflow's merge step imports it."""

import math
import re
import statistics

from . import alignment
from .files import ENCODING, ERRORS, read_sample_info

# "WARNING: 9280 of 15605 clusters ... non-monotonic theta values": a rate per kind of warning.
COUNTED_WARNING = re.compile(r"^WARNING: (\d+) of (\d+) (.*)$")
# A chromosome's rate of a counted warning needs attention when it is above the other
# chromosomes' median + WARNING_MAD_K x MAD (MAD scaled to an SD), at least WARNING_MIN_RATIO
# times their median and WARNING_MIN_EXCESS above it (so that a very uniform genome does not
# single out a chromosome), and its count WARNING_SD_K binomial SDs above what their median rate
# gives on its total (so that 4 of 13 against 5 % is chance, not a finding).
WARNING_MAD_K = 5.0
WARNING_MIN_RATIO = 3.0
WARNING_MIN_EXCESS = 0.02
WARNING_SD_K = 5.0


def set_sizes(sample_info):
    """Samples per genotyping set (column 4 of the sample information file)."""
    sizes = {}
    for fields in read_sample_info(sample_info)[1]:
        if len(fields) >= 4:
            sizes[fields[3]] = sizes.get(fields[3], 0) + 1
    return sizes


def bim_lines(bim, chroms):
    """(chrom, snpID) -> the 1-based line of the genome-wide .bim, for the given chromosomes."""
    wanted = set(chroms)
    lines = {}
    with open(bim, encoding=ENCODING, errors=ERRORS) as f:
        for i, line in enumerate(f, 1):
            fields = line.split(None, 2)
            if len(fields) >= 2 and fields[0] in wanted:
                lines.setdefault((fields[0], fields[1]), i)
    return lines


def misaligned_notes(snp_tables, sizes, lines):
    """chrom -> notes for each chromosome's snp_stats lines (split fields, header first), given as
    (chrom, lines) pairs: each chromosome's text is parsed and let go before the next is read. The
    aligned rate of the missingness deficit is the chromosomes' median, so that a chromosome
    shifted from its first row is still measured against healthy ones; so is the rate of theta rows
    out of place."""
    parsed = {c: alignment.parse_rows(t, sizes) for c, t in snp_tables if len(t) > 1}
    evidence = [alignment.variant_evidence(rows) for rows in parsed.values()]
    rates = [r for r in map(alignment.deficit_rate, evidence) if r is not None]
    rate = statistics.median(rates) if rates else None
    differs = [d for d in map(alignment.differ_rates, evidence) if d is not None]
    differ = (statistics.median(d[0] for d in differs), statistics.median(d[1] for d in differs)) if differs else None
    theta_rates = [r for r in map(alignment.theta_fail_rate, evidence) if r is not None]
    theta_rate = statistics.median(theta_rates) if theta_rates else None
    notes = {}
    for chrom, rows in parsed.items():
        found, variants = alignment.find_misaligned(rows, rate, differ, theta_rate)
        for matrix, start, end, score, in found:
            snp = variants[start]["snp"]
            line = lines.get((chrom, snp), "?")
            notes.setdefault(chrom, []).append(
                f"{matrix} rows misaligned from .bim line {line} ({snp}; {end - start} variants of the "
                f"chromosome from there, score {score:.0f})")
    return notes


def counted_warnings(log_path):
    """kind of warning -> (count, out of, text) from a check's console log; a kind printed more
    than once (once per BGEN file) adds up."""
    out = {}
    try:
        with open(log_path, encoding=ENCODING, errors=ERRORS) as f:
            for line in f:
                m = COUNTED_WARNING.match(line.rstrip())
                if m and int(m.group(2)) > 0:
                    kind = re.sub(r"\d+(\.\d+)?", "#", m.group(3))
                    count, total, _ = out.get(kind, (0, 0, ""))
                    out[kind] = (count + int(m.group(1)), total + int(m.group(2)), m.group(3))
    except OSError:
        pass
    return out


def warning_notes(logs):
    """chrom -> notes for warning rates far outside the other chromosomes' (logs: chrom -> path)."""
    per = {c: counted_warnings(p) for c, p in logs.items()}
    notes = {}
    kinds = {k for w in per.values() for k in w}
    for kind in sorted(kinds):
        for chrom, w in per.items():
            if kind not in w:
                continue
            others = [x[kind][0] / x[kind][1] for c, x in per.items() if c != chrom and kind in x]
            if len(others) < 2:
                continue
            med = statistics.median(others)
            mad = 1.4826 * statistics.median(abs(r - med) for r in others)
            count, total, text = w[kind]
            rate = count / total
            expected = med * total
            sd = math.sqrt(max(expected * (1 - med), 1.0))
            if (rate > med + WARNING_MAD_K * mad and rate >= WARNING_MIN_RATIO * med
                    and rate >= med + WARNING_MIN_EXCESS and count >= expected + WARNING_SD_K * sd):
                notes.setdefault(chrom, []).append(
                    f"warning far above the other chromosomes': {count} of {total} {text} "
                    f"({100 * rate:.1f} %; their median {100 * med:.1f} %)")
    return notes


# A phased or imputed .sample file that names fewer than this share of the cohort's samples (as
# check_inputs matches them) leaves the rest out of every comparison while the check passes.
MIN_SAMPLE_FILE_SHARE = 0.5


def _sample_info_ids(sample_info):
    """(ID pairs, IDs of column 2, imputation IDs of column 3, samples) of the sample information file."""
    pairs, iids, imps, n = set(), set(), set(), 0
    for fields in read_sample_info(sample_info)[1]:
        if len(fields) >= 3:
            pairs.add((fields[0], fields[1]))
            iids.add(fields[1])
            imps.add(fields[2])
            n += 1
    return pairs, iids, imps, n


def _sample_lines(path):
    """(ID_1, ID_2) of each sample line of a .sample file (after its two header lines)."""
    with open(path, encoding=ENCODING, errors=ERRORS) as f:
        lines = [line.split() for line in f][2:]
    return [(x[0], x[1]) for x in lines if len(x) >= 2]


def _likely_cause(unmatched, iids):
    """Why the lines of a .sample file miss the cohort, from what most of them hold."""
    by_iid = [(a, b) for a, b in unmatched if b in iids]
    if len(by_iid) * 2 < len(unmatched) or not by_iid:
        if sum(a in iids for a, _ in unmatched) * 2 >= len(unmatched) > 0:
            return "ID_1 holds the IIDs (columns swapped?)"
        return "its IDs are not the cohort's (another cohort, or other IDs)"
    if sum(a == "0" for a, _ in by_iid) * 2 >= len(by_iid):
        return ("FID vs IID: ID_2 is the IID but ID_1 is 0 (plink2 writes FID 0), while the sample "
                "information file's FIDs are not 0")
    if sum(a == b for a, b in by_iid) * 2 >= len(by_iid):
        return ("FID vs IID: ID_1 repeats the IID (bcftools convert --hapsample writes ID_1 = ID_2 = IID), "
                "while the sample information file's FIDs differ")
    return "FID vs IID: ID_2 is the IID but ID_1 differs from the sample information file's FID"


def sample_file_notes(sample_info, sample_files):
    """Notes for the .sample files (kind "phased" or "imputed", path) that match fewer than half of
    the cohort's samples, as check_inputs matches them: by ID pair, and for imputed files also by
    ID_2 among the imputation IDs. Files that cannot be read are left to the check."""
    try:
        pairs, iids, imps, n = _sample_info_ids(sample_info)
    except OSError:
        return []
    notes = []
    for kind, path in sample_files:
        try:
            lines = _sample_lines(path)
        except OSError:
            continue
        found = [(a, b) in pairs or (kind == "imputed" and b in imps) for a, b in lines]
        matched = min(sum(found), n)
        if n == 0 or matched >= MIN_SAMPLE_FILE_SHARE * n:
            continue
        unmatched = [ab for ab, ok in zip(lines, found) if not ok]
        how = "ID_1/ID_2" + (" or ID_imp" if kind == "imputed" else "")
        notes.append(f"{kind} sample file {path} matches {matched} of the cohort's {n} samples by {how} "
                     f"(the others are left out of the comparison): {_likely_cause(unmatched, iids)}")
    return notes
