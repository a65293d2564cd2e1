"""Merged tables and the summary of a genome-wide run (run by workflow/Snakefile).

summary.tsv has one row per chromosome, from the status file each check wrote. The merged
tables cover the chromosomes that passed, in the order of the config:

- per-variant tables (TABLES_BY_VARIANT) are concatenated, every row with a leading chrom
  column;
- per-sample tables (TABLES_BY_SAMPLE) give each sample's fractions over the whole genome,
  each chromosome weighted by its number of variants.

A new table of check_inputs joins by adding its name to one of the two lists (or a merge
function of its own to MERGES).
"""

import csv
import gzip
import math

TABLES_BY_VARIANT = ["snp_stats", "phased_stats", "imputed_stats"]
TABLES_BY_SAMPLE = ["sample_stats"]
SAMPLE_ID_COLUMNS = 2  # FID, IID


def table_path(out, chrom, table):
    return f"{out}/chr{chrom}/check_inputs.{table}.txt.gz"


def gzip_writer(path):
    # No name or time in the gzip header: the same results give the same bytes.
    return gzip.GzipFile(filename="", mode="wb", fileobj=open(path, "wb"), compresslevel=6, mtime=0)


def concatenate(out, table, passed, dest):
    with gzip_writer(dest) as merged:
        header = None
        for chrom, _ in passed:
            with gzip.open(table_path(out, chrom, table), "rb") as part:
                first = part.readline()
                if header is None:
                    header = first
                    merged.write(b"chrom\t" + header)
                elif first != header:
                    raise ValueError(f"{table_path(out, chrom, table)}: header differs from the other chromosomes'")
                prefix = chrom.encode() + b"\t"
                for line in part:
                    merged.write(prefix + line)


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
        path = table_path(out, chrom, table)
        with gzip.open(path, "rt", newline="\n") as part:
            rows = [line.rstrip("\n").split("\t") for line in part]
        if header is None:
            header = rows[0]
            ids = [r[:SAMPLE_ID_COLUMNS] for r in rows[1:]]
            counts = [[0.0] * (len(header) - SAMPLE_ID_COLUMNS) for _ in ids]
        elif rows[0] != header or [r[:SAMPLE_ID_COLUMNS] for r in rows[1:]] != ids:
            raise ValueError(f"{path}: header or samples differ from the other chromosomes'")
        for sums, row in zip(counts, rows[1:]):
            for k, value in enumerate(row[SAMPLE_ID_COLUMNS:]):
                count = float(value) * variants
                sums[k] += round(count) if math.isfinite(count) else count
        total += variants
    with gzip_writer(dest) as merged:
        if header is None:
            return
        merged.write(("\t".join(header) + "\n").encode())
        for sample, sums in zip(ids, counts):
            fields = sample + [format_like_check_inputs(s / total) for s in sums]
            merged.write(("\t".join(fields) + "\n").encode())


MERGES = {**{t: concatenate for t in TABLES_BY_VARIANT}, **{t: weighted_by_variants for t in TABLES_BY_SAMPLE}}


def read_status(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    if len(rows) != 1:
        raise ValueError(f"{path}: expected one status row")
    return rows[0]


def main(sm):
    out = sm.params.out
    statuses = [read_status(p) for p in sm.input.status]
    columns = list(statuses[0].keys())
    with open(sm.output.summary, "w", newline="") as f:
        f.write("\t".join(columns) + "\n")
        for s in statuses:
            f.write("\t".join(s[c] for c in columns) + "\n")

    passed = [(s["chrom"], int(s["variants"])) for s in statuses if s["status"] == "pass"]
    for dest in sm.output.tables:
        table = dest.rsplit("/genome.", 1)[1][: -len(".txt.gz")]
        MERGES[table](out, table, passed, dest)


main(snakemake)  # noqa: F821 (provided by Snakemake's script directive)
