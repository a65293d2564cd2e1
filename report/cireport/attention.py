"""The notes of summary.tsv: what needs a look on a chromosome whose check passed. Misaligned
intensity rows (alignment.py) and warning rates far outside the other chromosomes'. Plain Python:
the workflow's merge step imports it."""

import gzip
import math
import re
import statistics

from . import alignment
from .files import ENCODING, ERRORS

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
    opener = gzip.open if sample_info.endswith(".gz") else open
    sizes = {}
    with opener(sample_info, "rt", encoding=ENCODING, errors=ERRORS) as f:
        next(f, None)
        for line in f:
            fields = line.split()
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
