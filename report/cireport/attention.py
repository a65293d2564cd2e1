"""The notes of summary.tsv: what needs a look on a chromosome whose check passed. Misaligned
intensity rows (alignment.py) and warning rates far outside the other chromosomes'. Plain Python:
the workflow's merge step imports it."""

import math
import re
import statistics

from . import alignment, runrecord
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


def chromosome_evidence(table, sizes, counts=None):
    """variant_evidence of one chromosome's snp_stats lines (split fields, header first, any
    iterable), read row by row, with its snp_counts lines when given; None for a table without
    rows."""
    lines = iter(table)
    header = next(lines, None)
    if header is None:
        return None
    return alignment.variant_evidence(alignment.iter_rows(header, lines, sizes, counts)) or None


def misaligned_notes(snp_tables, sizes, lines, counts_of=None):
    """chrom -> notes for each chromosome's snp_stats lines (split fields, header first), given as
    (chrom, lines) pairs that can be iterated twice (each pass reads the tables anew): one
    chromosome's rows at a time, so that a biobank's hundred sets fit in memory. The first pass
    takes the rates, the second the runs. The missing counts are the exact ones of counts_of(chrom)
    (its snp_counts lines, iterable anew on each call) when that gives them, else the fractions
    times sizes (samples per set). The aligned rate of the missingness deficit is the chromosomes'
    median, so that a chromosome shifted from its first row is still measured against healthy
    ones; so is the rate of theta rows out of place."""
    of = counts_of or (lambda chrom: None)
    rates, differs, theta_rates = [], [], []
    for chrom, table in snp_tables:
        evidence = chromosome_evidence(table, sizes, of(chrom))
        if evidence is not None:
            rate, differ, theta_rate = alignment.healthy_rates(evidence)
            rates.append(rate)
            differs.append(differ)
            theta_rates.append(theta_rate)
    rates = [r for r in rates if r is not None]
    rate = statistics.median(rates) if rates else None
    differs = [d for d in differs if d is not None]
    differ = (statistics.median(d[0] for d in differs), statistics.median(d[1] for d in differs)) if differs else None
    theta_rates = [r for r in theta_rates if r is not None]
    theta_rate = statistics.median(theta_rates) if theta_rates else None
    notes = {}
    for chrom, table in snp_tables:
        variants = chromosome_evidence(table, sizes, of(chrom))
        if variants is None:
            continue
        found = alignment.misaligned_runs(variants, rate, differ, theta_rate)
        for matrix, _, end, score, first, last in found:
            # Named from the earliest plausible start, so that readers of the line and count (the
            # exclusion list) cover every row that may be out of place.
            snp = variants[first]["snp"]
            line = lines.get((chrom, snp), "?")
            last_line = lines.get((chrom, variants[last]["snp"]), "?")
            between = f"; the first misaligned line between {line} and {last_line}" if last > first else ""
            notes.setdefault(chrom, []).append(
                f"{matrix} rows misaligned from .bim line {line} ({snp}; {end - first} variants of the "
                f"chromosome from there, score {score:.0f}{between})")
    return notes


def counted_warnings(log_path):
    """kind of warning -> (count, out of, text) of a check's "A of B ..." warnings, from the run
    record beside its console log (the console itself only for a run without one); a kind
    printed more than once (once per BGEN file) adds up."""
    record = runrecord.read(runrecord.beside_log(log_path))
    if record is not None:
        found = runrecord.counted(record)
    else:
        found = []
        try:
            with open(log_path, encoding=ENCODING, errors=ERRORS) as f:
                for line in f:
                    m = COUNTED_WARNING.match(line.rstrip())
                    if m:
                        found.append((int(m.group(1)), int(m.group(2)), m.group(3)))
        except OSError:
            pass
    out = {}
    for a, b, text in found:
        if b > 0:
            kind = re.sub(r"\d+(\.\d+)?", "#", text)
            count, total, _ = out.get(kind, (0, 0, ""))
            out[kind] = (count + a, total + b, text)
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
