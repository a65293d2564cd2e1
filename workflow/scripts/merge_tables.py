"""Merged tables and the summary of a genome-wide run (run by workflow/Snakefile).

summary.tsv has one row per chromosome, from the status file each check wrote, and for a
chromosome the workflow does not check (Y, XY, MT) a row with status "not checked" and the reason. The merged
tables cover the chromosomes that passed, in the order of the config:

- the per-variant tables (columns.TABLES_BY_VARIANT) are concatenated, every row with a
  leading chrom column;
- the per-sample missingness table (sample_stats) gives each sample's fractions over the whole
  genome, each chromosome weighted by its number of variants;
- the per-sample quality table (sample_qc) is recomputed from the exact sums each run wrote
  beside it (sample_qc_sums): counts and sums added over the chromosomes, then the statistics
  by the formulas check_inputs uses (src/SampleQc.cpp). The intensity statistics (LRR, calls,
  BAF; INTENSITY_SUMS) over the autosomes alone, the agreement with the phased and imputed
  data over every chromosome checked; one more column, the contamination's standard error.

When no chromosome passed, every merged table is its header alone. Identifiers and ERROR lines
are kept byte for byte (no CSV quoting, bytes that are not UTF-8 kept). An output that is one of
the files read (a link to one) stops the merge with an ERROR line before anything is written.

The table names and columns come from the report's package (report/cireport/columns.py); a new
per-variant table of check_inputs joins by its name there, a new per-sample table with a merge
function of its own in MERGES.
"""

import contextlib
import gzip
import math
import os
import sys
import zlib

# The report's package sits at ../../report, in the source tree and installed alike.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "report"))
from cireport import attention, columns  # noqa: E402
from cireport.files import ENCODING, ERRORS, output_that_is_an_input, same_file_error, shown  # noqa: E402

SAMPLE_ID_COLUMNS = len(columns.SAMPLE_ID_COLUMNS)


# The directory name of each chromosome code (chrom_names), set by main; a code stands for itself.
NAMES = {}
# The autosomes' codes (the workflow's params), set by main; None: every chromosome counts as one.
AUTOSOMES = None


def table_path(out, chrom, table):
    return f"{out}/chr{NAMES.get(chrom, chrom)}/check_inputs.{table}.txt.gz"


@contextlib.contextmanager
def gzip_writer(path):
    # No name or time in the gzip header: the same results give the same bytes.
    with open(path, "wb") as f, gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=6, mtime=0) as z:
        yield z


def encoded(text):
    return text.encode(ENCODING, ERRORS)


class DamagedTable(ValueError):
    """A chromosome's table that cannot be read whole, by its path."""


def stream_rows(path):
    """The tab-separated fields of every line of a gzip table, as text with its bytes kept, one
    line at a time: a table too large to hold, read as it is used. Damage is raised where it is
    met; an empty table at its end."""
    empty = True
    try:
        with gzip.open(path, "rt", encoding=ENCODING, errors=ERRORS, newline="\n") as part:
            for line in part:
                empty = False
                yield line.rstrip("\n").split("\t")
    except (EOFError, OSError, zlib.error) as e:
        raise DamagedTable(f"{path}: {damage(e)}") from None
    if empty:
        raise DamagedTable(f"{path}: empty, not even a header")


class Tables:
    """(chrom, its rows) for the given chromosomes' table, read anew on each iteration."""

    def __init__(self, out, chroms, table):
        self.out, self.chroms, self.table = out, chroms, table

    def __iter__(self):
        return ((c, stream_rows(table_path(self.out, c, self.table))) for c in self.chroms)


def per_sample_rows(path, header, ids):
    """The sample rows of one chromosome's per-sample table, streamed: (header, rows). With a
    header and samples of a chromosome before, each row is checked against them as it comes
    (ids None: the first chromosome's rows are taken as they are)."""
    rows = stream_rows(path)
    first = next(rows)
    if header is not None and first != header:
        differing(path, rows)
    return first, rows if ids is None else same_samples(path, rows, ids)


def same_samples(path, rows, ids):
    k = -1
    for k, row in enumerate(rows):
        if k >= len(ids) or row[:SAMPLE_ID_COLUMNS] != ids[k]:
            differing(path, rows)
        yield row
    if k + 1 != len(ids):
        differing(path, rows)


def first_samples(rows, ids, totals, zero):
    """The first chromosome's rows passed on, each sample's IDs and a zero total kept on the way
    (zip(rows, totals), rows first, pairs each row with its own)."""
    for row in rows:
        ids.append(row[:SAMPLE_ID_COLUMNS])
        totals.append(zero())
        yield row


def differing(path, rest):
    # The rest read first: a table cut short is reported as damaged, as when read whole.
    for _ in rest:
        pass
    raise ValueError(f"{path}: header or samples differ from the other chromosomes'")


def damage(e):
    """What is wrong with a gzip table, from the reader's error (which does not name the file)."""
    if isinstance(e, EOFError):
        return "cut short (the gzip stream ends before its end marker)"
    return getattr(e, "strerror", None) or str(e)


def concatenate(out, table, passed, dest):
    with gzip_writer(dest) as merged:
        header = None
        if not passed:
            merged.write(encoded("\t".join([columns.CHROM] + columns.TABLES[table]) + "\n"))
        for chrom, _ in passed:
            path = table_path(out, chrom, table)
            try:
                with gzip.open(path, "rb") as part:
                    first = part.readline()
                    if not first:
                        raise DamagedTable(f"{path}: empty, not even a header")
                    if header is None:
                        header = first
                        merged.write(columns.CHROM.encode() + b"\t" + header)
                    elif first != header:
                        raise DamagedTable(f"{path}: header differs from the other chromosomes'")
                    copy_prefixed(part, merged, encoded(chrom) + b"\t")
            except (EOFError, zlib.error) as e:
                raise DamagedTable(f"{path}: {damage(e)}") from None
            except OSError as e:
                if e.filename is None and not isinstance(e, DamagedTable):
                    # gzip's own errors (not a gzip file, a bad CRC) name no file; the output's do.
                    raise DamagedTable(f"{path}: {damage(e)}") from None
                raise


def copy_prefixed(part, merged, prefix):
    """Every line of part written behind prefix, in large blocks rather than line by line (the
    compressed bytes are the same: the deflate stream does not depend on how it is fed)."""
    at_line_start = True
    while True:
        block = part.read(1 << 20)
        if not block:
            return
        text = block.replace(b"\n", b"\n" + prefix)
        if at_line_start:
            text = prefix + text
        at_line_start = block.endswith(b"\n")
        merged.write(text[: -len(prefix)] if at_line_start else text)


def format_like_check_inputs(x):
    # The C++ stream's default: six significant digits, general notation.
    return "%g" % x


def weighted_by_variants(out, table, passed, dest):
    """Each fraction over the genome: sum over chromosomes of fraction x variants, over all
    variants. The count behind a fraction is recovered by rounding (six significant digits
    hold it exactly below a million variants per chromosome), so the result is the fraction
    check_inputs would give on the whole genome at once."""
    header, ids, counts, total = None, None, None, 0
    for chrom, variants in passed:
        header, rows = per_sample_rows(table_path(out, chrom, table), header, ids)
        if ids is None:
            ids, counts = [], []
            rows = first_samples(rows, ids, counts, lambda: [0.0] * (len(header) - SAMPLE_ID_COLUMNS))
        for row, sums in zip(rows, counts):
            for k, value in enumerate(row[SAMPLE_ID_COLUMNS:]):
                count = float(value) * variants
                sums[k] += round(count) if math.isfinite(count) else count
        total += variants
    with gzip_writer(dest) as merged:
        if header is None:
            merged.write(encoded("\t".join(columns.TABLES[table]) + "\n"))
            return
        merged.write(encoded("\t".join(header) + "\n"))
        for sample, sums in zip(ids, counts):
            fields = sample + [format_like_check_inputs(s / total) for s in sums]
            merged.write(encoded("\t".join(fields) + "\n"))


# The sums file: every column but sumLRR and sumSqLRR is an integer.
SAMPLE_QC_FLOAT_SUMS = ("sumLRR", "sumSqLRR")


def sample_qc_stats(s):
    """The statistics of one sample from its sums, in the same operations and order as
    check_inputs (src/SampleQc.cpp), so that the doubles come out the same; NaN where undefined."""
    nan = float("nan")
    n = s["nLRR"]
    mean = s["sumLRR"] / n if n > 0 else nan
    sd = nan
    if n > 1:
        var = (s["sumSqLRR"] - s["sumLRR"] * s["sumLRR"] / n) / (n - 1)
        sd = math.sqrt(0.0 if var < 0 else var)
    discord = s["nDiscordPhased"] / s["nPhased"] if s["nPhased"] > 0 else nan
    n_imp = s["nImputed"]
    mean_abs = s["sumAbsDiff255"] / (n_imp * 255.0) if n_imp > 0 else nan
    r_phased = centred_correlation(s, "Phased") if s["nPhased"] > 0 else nan
    r = centred_correlation(s, "Imputed") if n_imp > 0 else nan
    return [s["nLRR"], mean, sd, s["nPhased"], discord, n_imp, mean_abs, r] + intensity_qc_stats(s) + [r_phased]


def centred_correlation(s, source):
    """rPhased or rImputed: the sums of the genotypes centred per variant (exact integers, added over
    the chromosomes), as check_inputs takes them (centredCorrelation)."""
    xx, yy = s["sumXX" + source], s["sumYY" + source]
    if xx <= 0 or yy <= 0:
        return float("nan")
    return float(s["sumXY" + source]) / math.sqrt(float(xx) * float(yy))


# The intensity statistics' sums are integers: BAF and allele frequency in 65536ths, LRR in 4096ths.
MIN_CONTAMINATION_CALLS = 500


def intensity_qc_stats(s):
    """nCalled, nHet, sdBAFhet, contamination, lrrAutocorr and expHet from the sums, as check_inputs
    computes them (src/IntensityQc.cpp): exact integers up to the last step."""
    nan = float("nan")
    sd_baf = nan
    n = s["nHetBaf"]
    if n > 1:
        var = n * s["sumSqHetBaf65536"] - s["sumHetBaf65536"] ** 2
        sd_baf = math.sqrt(float(var) / (float(n) * float(n - 1))) / 65536.0
    contamination = nan
    n = s["nHomBaf"]
    if n >= MIN_CONTAMINATION_CALLS:
        sxx = n * s["sumSqX65536"] - s["sumX65536"] ** 2
        sxy = n * s["sumXY65536"] - s["sumX65536"] * s["sumY65536"]
        if sxx > 0:
            contamination = float(sxy) / float(sxx)
    autocorr = nan
    n = s["nLrrPairs"]
    if n > 1:
        saa = n * s["sumSqLrrA4096"] - s["sumLrrA4096"] ** 2
        sbb = n * s["sumSqLrrB4096"] - s["sumLrrB4096"] ** 2
        sab = n * s["sumLrrAB4096"] - s["sumLrrA4096"] * s["sumLrrB4096"]
        if saa > 0 and sbb > 0:
            autocorr = float(sab) / math.sqrt(float(saa) * float(sbb))
    return [s["nCalled"], s["nHet"], sd_baf, contamination, autocorr, s["sumExpHet65536"] / 65536.0]


def format_qc(x):
    if isinstance(x, int):
        return str(x)
    return "NA" if math.isnan(x) else format_like_check_inputs(x)


# The sums behind the intensity statistics (nLRR to sdLRR, nCalled, nHet, sdBAFhet,
# contamination, lrrAutocorr, expHet): a genome's are its autosomes'. Men's one X lowers their
# LRR and their heterozygosity; X, Y, XY and MT are the sex check's.
INTENSITY_SUMS = ("nLRR", "sumLRR", "sumSqLRR", "nCalled", "nHet", "nHetBaf", "sumHetBaf65536",
                  "sumSqHetBaf65536", "nHomBaf", "sumX65536", "sumSqX65536", "sumY65536", "sumXY65536",
                  "sumSqY65536", "nLrrPairs", "sumLrrA4096", "sumLrrB4096", "sumSqLrrA4096", "sumSqLrrB4096",
                  "sumLrrAB4096", "sumExpHet65536")


def contamination_se(s):
    """The standard error of the contamination slope, from the regression's sums (the residuals'
    variance with n - 2 degrees of freedom over the spread of x); NaN where there is no estimate."""
    n = s["nHomBaf"]
    if n < MIN_CONTAMINATION_CALLS or "sumSqY65536" not in s:
        return float("nan")
    sxx = n * s["sumSqX65536"] - s["sumX65536"] ** 2
    sxy = n * s["sumXY65536"] - s["sumX65536"] * s["sumY65536"]
    syy = n * s["sumSqY65536"] - s["sumY65536"] ** 2
    if sxx <= 0:
        return float("nan")
    # Exact integers up to the last step: never negative (Cauchy-Schwarz), 0 for points on a line.
    residual = syy * sxx - sxy * sxy
    return math.sqrt(float(residual) / (float(n - 2) * float(sxx) * float(sxx)))


def sample_qc_from_sums(out, table, passed, dest):
    """Each sample's quality over the genome: the chromosomes' sums added (in the config's order;
    the intensity sums over the autosomes), then the statistics. The printed table has six
    digits; the sums file has them exactly."""
    header, ids, totals = None, None, None
    for chrom, _ in passed:
        header, rows = per_sample_rows(table_path(out, chrom, "sample_qc_sums"), header, ids)
        if ids is None:
            ids, totals = [], []
            rows = first_samples(rows, ids, totals, lambda: {
                c: (0.0 if c in SAMPLE_QC_FLOAT_SUMS else 0) for c in header[SAMPLE_ID_COLUMNS:]})
        # Another chromosome than an autosome adds its agreement sums alone.
        autosome = AUTOSOMES is None or chrom in AUTOSOMES
        added = [(k, c) for k, c in enumerate(header[SAMPLE_ID_COLUMNS:], SAMPLE_ID_COLUMNS)
                 if autosome or c not in INTENSITY_SUMS]
        for row, sums in zip(rows, totals):
            for k, c in added:
                if k < len(row):  # a short row: its missing sums count 0
                    sums[c] += float(row[k]) if c in SAMPLE_QC_FLOAT_SUMS else int(row[k])
    with gzip_writer(dest) as merged:
        merged.write(encoded("\t".join(columns.GENOME_SAMPLE_QC) + "\n"))
        for sample, sums in zip(ids or [], totals or []):
            fields = sample + [format_qc(x) for x in sample_qc_stats(sums) + [contamination_se(sums)]]
            merged.write(encoded("\t".join(fields) + "\n"))


MERGES = {**{t: concatenate for t in columns.TABLES_BY_VARIANT},
          "sample_stats": weighted_by_variants, "sample_qc": sample_qc_from_sums}


def read_status(path):
    """The one row of a check job's status file, by column name (no CSV quoting: an ERROR line
    may hold any text)."""
    with open(path, encoding=ENCODING, errors=ERRORS, newline="\n") as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    if len(lines) != 2 or lines[0] != columns.SUMMARY or len(lines[1]) != len(columns.SUMMARY):
        raise ValueError(f"{path}: not a status file of one chromosome ({' '.join(columns.SUMMARY)})")
    return dict(zip(columns.SUMMARY, lines[1]))


def passed_check(status):
    """The check passed: status pass, or attention (passed, with notes)."""
    return status["status"] in ("pass", columns.ATTENTION)


def add_notes(out, statuses, sm):
    """Notes of chromosomes that passed (misaligned intensity rows, counted warnings far above the
    other chromosomes', the check's own note of another genome build) and status attention."""
    passed = [s["chrom"] for s in statuses if passed_check(s)]
    # One chromosome's rows at a time, streamed: a whole genome's snp_stats as split text takes
    # gigabytes, a biobank chromosome's hundred sets too.
    tables = Tables(out, passed, "snp_stats")

    # The exact missing counts of each check, streamed beside its snp_stats; a check directory
    # without them (written by hand, or by an older version) falls back to the fractions times
    # the set sizes.
    def counts_of(chrom):
        path = table_path(out, chrom, "snp_counts")
        return stream_rows(path) if os.path.exists(path) else None

    notes = attention.misaligned_notes(tables, attention.set_sizes(sm.input.sample_info),
                                       attention.bim_lines(sm.input.bim, passed), counts_of)
    logs = {c: f"{out}/chr{NAMES.get(c, c)}/check_inputs.log" for c in passed}
    for chrom, more in attention.warning_notes(logs).items():
        notes.setdefault(chrom, []).extend(more)
    for s in statuses:
        if s["chrom"] in notes:
            s["notes"] = "; ".join(([s["notes"]] if s["notes"] else []) + notes[s["chrom"]])
        if s["status"] == "pass" and s["notes"]:
            s["status"] = columns.ATTENTION


def inputs_of(out, statuses, status_paths):
    passed = [s["chrom"] for s in statuses if passed_check(s)]
    tables = [table_path(out, c, t) for c in passed for t in columns.TABLES_BY_VARIANT + ["sample_stats", "sample_qc_sums"]]
    return list(status_paths) + tables


def main(sm):
    out = sm.params.out
    NAMES.update(getattr(sm.params, "names", {}))
    global AUTOSOMES
    autosomes = getattr(sm.params, "autosomes", None)
    AUTOSOMES = None if autosomes is None else set(autosomes)
    try:
        statuses = [read_status(p) for p in sm.input.status]
        not_checked = {c: dict(zip(columns.SUMMARY, [c, "not checked", "NA", str(n), "0", reason, ""]))
                       for c, (reason, n) in getattr(sm.params, "not_checked", {}).items()}
        if hasattr(sm.params, "chromosomes"):
            # In the order of the config (or the .bim), the unchecked ones in their place.
            checked = {s["chrom"]: s for s in statuses}
            statuses = [checked.get(c) or not_checked[c] for c in sm.params.chromosomes]
        clash = output_that_is_an_input([sm.output.summary, *sm.output.tables], inputs_of(out, statuses, sm.input.status))
        if clash:
            sys.exit(same_file_error(*clash, "files the merge reads"))
        add_notes(out, statuses, sm)
        with open(sm.output.summary, "w", encoding=ENCODING, errors=ERRORS, newline="\n") as f:
            f.write("\t".join(columns.SUMMARY) + "\n")
            for s in statuses:
                f.write("\t".join(s[c] for c in columns.SUMMARY) + "\n")

        passed = [(s["chrom"], int(s["variants"])) for s in statuses if passed_check(s)]
        for dest in sm.output.tables:
            table = dest.rsplit("/genome.", 1)[1][: -len(".txt.gz")]
            MERGES[table](out, table, passed, dest)
    except (ValueError, OSError, EOFError) as e:
        message = f"ERROR: {shown(e)}"
        if isinstance(e, DamagedTable):
            message += "; the next run checks that chromosome again if the table is removed"
        write_log(sm, message)
        sys.exit(message)


def write_log(sm, message):
    try:
        with open(sm.log[0], "w") as log:
            log.write(message + "\n")
    except (OSError, IndexError, AttributeError):
        pass


if "snakemake" in globals():
    try:
        main(snakemake)  # noqa: F821 (provided by Snakemake's script directive)
    except KeyboardInterrupt:
        # Ctrl-C: Snakemake says the job was stopped; no traceback of where it was.
        sys.exit(130)
    except Exception as e:  # noqa: BLE001 (a fault of ours: one line, not a traceback)
        sys.exit(f"ERROR: the merge: unexpected {type(e).__name__}: {e}")
