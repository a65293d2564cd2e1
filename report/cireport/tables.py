"""Readers for the tables and console logs of check_inputs runs and of the genome-wide workflow.

Every table is read with its numbers as floats; the texts for undefined values ("nan", "-nan",
"NA" and their case variants) become NaN, so that a missing statistic is never mistaken for a
low one. Identifier columns stay text, byte for byte: no quoting (a field beginning with `"` is
that text), and bytes that are not UTF-8 kept (files.ERRORS).
"""

import csv
import gzip
import os
import re

import pandas as pd

from .columns import CHROM, COUNT_COLUMNS, GENOME_TABLES, TABLES, TABLES_BY_VARIANT, TEXT_COLUMNS
from . import runrecord
from .files import ENCODING, ERRORS

MISSING_TEXTS = ["nan", "-nan", "NaN", "-NaN", "NAN", "-NAN", "NA"]


class TableError(Exception):
    """A table that exists but cannot be used (wrong header, unreadable)."""


def _open_text(path):
    if path.endswith(".gz"):
        return gzip.open(path, "rt", encoding=ENCODING, errors=ERRORS, newline="\n")
    return open(path, encoding=ENCODING, errors=ERRORS, newline="\n")


def _no_rows(columns, empty_file):
    df = pd.DataFrame({c: pd.Series(dtype=object if c in TEXT_COLUMNS else float) for c in columns})
    df.attrs["empty_file"] = empty_file
    return df


# The columns of snp_stats the report uses: parsing the others was a good part of its time.
SNP_STATS_USED = ["snpID", "genotypingSet"] + [f"{c}{g}" for c in ("n", "muTheta") for g in range(3)] + [
    "fracMissLRR", "fracMissTheta", "fracMissGeno", "fracLargeLRR"]


def read_table(path, columns, chrom_column=False, usecols=None):
    """Reads one tab-separated (gzip) table whose header must be `columns`, optionally preceded
    by a `chrom` column; `usecols` (or None for all) the columns kept. Returns a DataFrame: text
    columns as str, the others as float. An empty file gives no rows with attrs["empty_file"] set."""
    expected = ([CHROM] if chrom_column else []) + list(columns)
    try:
        with _open_text(path) as f:
            first = f.readline()
    except (OSError, EOFError) as e:
        raise TableError(f"{path}: cannot read: {e}") from e
    kept = expected if usecols is None else [c for c in expected if c in usecols or c == CHROM]
    if first == "":
        return _no_rows(kept, empty_file=True)
    header = first.rstrip("\n").split("\t")
    if header != expected:
        raise TableError(f"{path}: header is {' '.join(header)!r}; expected {' '.join(expected)!r}")
    # object: the text as read, without the conversion pass of dtype=str (a third of the time).
    dtypes = {c: (object if c in TEXT_COLUMNS else float) for c in kept}
    try:
        df = pd.read_csv(path, sep="\t", quoting=csv.QUOTE_NONE, dtype=dtypes, keep_default_na=False,
                         usecols=kept if usecols is not None else None,
                         na_values={c: MISSING_TEXTS for c in kept if c not in TEXT_COLUMNS},
                         encoding=ENCODING, encoding_errors=ERRORS,
                         compression="gzip" if path.endswith(".gz") else None, engine="c")
    except (ValueError, OSError, EOFError) as e:
        # A number column holding something that is not a number, or a damaged gzip stream.
        raise TableError(f"{path}: cannot read: {e}") from e
    df.attrs["empty_file"] = False
    return df


def format_value(value, column=None):
    """Formats a number as the tables print it: up to 6 significant digits in general notation,
    counts as plain integers, undefined values as NA."""
    if value is None or (isinstance(value, float) and value != value):
        return "NA"
    if isinstance(value, str):
        return value
    if column in COUNT_COLUMNS and float(value).is_integer():
        return str(int(value))
    return "%g" % value


def read_bim(path):
    """Reads a .bim file: chromosome, variant ID, genetic position, position, allele 1, allele 2."""
    names = ["chrom", "snpID", "cm", "pos", "A1", "A2"]
    try:
        return pd.read_csv(path, sep=r"\s+", header=None, dtype=object, keep_default_na=False, quoting=csv.QUOTE_NONE,
                           usecols=[0, 1, 3, 4, 5], names=names, encoding=ENCODING, encoding_errors=ERRORS,
                           engine="c")
    except pd.errors.EmptyDataError:
        return pd.DataFrame({c: pd.Series(dtype=object) for c in ["chrom", "snpID", "pos", "A1", "A2"]})
    except (ValueError, OSError) as e:
        raise TableError(f"{path}: cannot read as a .bim file: {e}") from e


# Lines that begin a message of their own, never the rest of an ERROR's.
_MESSAGES = ("WARNING: ", "ERROR: ", "====> ", "Finished check_inputs")


class RunLog:
    """How a check_inputs run ended and what it warned about: from its run record when one lies
    beside the console log (PREFIX.log and PREFIX.run_record.json, as the workflow writes them);
    from the console itself only for a run without one (a single run given by hand, an old run)."""

    def __init__(self, path):
        self.path = path
        self.warnings = []
        self.error = None
        self.finished = False
        self.bim_path = None
        self.sample_count = None
        self.variant_count = None
        self.record = runrecord.read(runrecord.beside_log(path))
        if self.record is not None:
            self._from_record(self.record)
        self._from_console()

    def _from_record(self, record):
        self.warnings = [w["text"].rstrip() for w in record.get("warnings", [])]
        self.error = record.get("error") or None
        self.finished = record["status"] == "finished"
        self.sample_count = record.get("samples")
        self.variant_count = record.get("variants")

    def _from_console(self):
        # With a record, only the .bim's path (for people: the page shows the variants it names).
        record = self.record is not None
        continued = False
        with open(self.path, encoding=ENCODING, errors=ERRORS) as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("====> Checking bim file: "):
                    self.bim_path = line[len("====> Checking bim file: "):]
                if record:
                    continue
                # An error can follow the progress dots on the same line.
                at = line.find("ERROR: ")
                if at >= 0 and self.error is None:
                    self.error = line[at:]
                    continued = True
                    continue
                # An error's message may go on over the lines after it (the header it asks for):
                # the run stops there, so what follows it is the rest of the message.
                if self.error is not None and continued and line.strip() and not line.startswith(_MESSAGES):
                    self.error += "\n" + line
                    continue
                continued = False
                if line.startswith("WARNING: "):
                    self.warnings.append(line.rstrip())
                elif line.startswith("Finished check_inputs"):
                    self.finished = True
                else:
                    m = re.match(r"Read sample info for (\d+) samples$", line)
                    if m:
                        self.sample_count = int(m.group(1))
                    m = re.match(r"Read data for (\d+) variants$", line)
                    if m:
                        self.variant_count = int(m.group(1))

    @property
    def status(self):
        if self.error is not None:
            return "failed"
        return "passed" if self.finished else "incomplete"


def read_summary(path):
    """Reads the workflow's per-chromosome summary: chrom, status, exit status, variants,
    warnings, ERROR line. A header line is recognised by its first field `chrom`."""
    rows = []
    with open(path, encoding=ENCODING, errors=ERRORS, newline="\n") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    if lines and lines[0].split("\t")[0].strip().lower() == "chrom":
        lines = lines[1:]
    for line in lines:
        fields = line.split("\t")
        fields += [""] * (7 - len(fields))
        # notes, the last column, is ours: a summary without it reads as before.
        rows.append({"chrom": fields[0], "status": fields[1], "exit": fields[2],
                     "variants": fields[3], "warnings": fields[4],
                     "error": "\t".join(fields[5:-1]).strip(), "notes": fields[-1].strip()})
    return rows


def chrom_sort_key(chrom):
    text = str(chrom)
    core = text[3:] if text.lower().startswith("chr") else text
    return (0, int(core), "") if core.isdigit() else (1, 0, core)


class RunData:
    """The tables (and logs) of one run or of one genome-wide workflow output directory.
    A table that is absent is None; its section of the report is left out."""

    def __init__(self):
        self.genome = False
        self.source = ""
        self.tables = {}
        self.table_paths = {}
        self.logs = []            # RunLog of the run, or (chrom, RunLog) pairs for a genome
        self.extra_logs = []      # logs given with --log
        self.summary = None       # workflow summary rows
        self.summary_path = None
        self.bim = None
        self.bim_path = None
        self.chrom_sample_qc = []  # (chrom, each chromosome's sample_qc table) of a genome

    def inputs(self):
        """Every file the report reads."""
        logs = [log.path for log in self.extra_logs] + [log.path for _, log in self.logs]
        per_chrom = [df.attrs["path"] for _, df in self.chrom_sample_qc]
        return list(self.table_paths.values()) + per_chrom + logs + [p for p in (self.summary_path, self.bim_path) if p]

    def get(self, name):
        return self.tables.get(name)


def load_run(prefix, log_paths=(), bim_path=None):
    data = RunData()
    data.source = prefix
    for name, columns in TABLES.items():
        path = f"{prefix}.{name}.txt.gz"
        if os.path.exists(path):
            data.tables[name] = read_table(path, columns, usecols=SNP_STATS_USED if name == "snp_stats" else None)
            data.table_paths[name] = path
    for p in log_paths:
        data.extra_logs.append(RunLog(p))
    data.bim, data.bim_path = _load_bim(bim_path, data.extra_logs)
    return data


def load_genome(directory, log_paths=(), bim_path=None):
    data = RunData()
    data.genome = True
    data.source = directory
    for name, columns in GENOME_TABLES.items():
        path = os.path.join(directory, f"genome.{name}.txt.gz")
        if os.path.exists(path):
            # Per-sample tables are merged over the genome, one row per sample.
            data.tables[name] = read_table(path, columns, chrom_column=name in TABLES_BY_VARIANT,
                                           usecols=SNP_STATS_USED if name == "snp_stats" else None)
            data.table_paths[name] = path
    summary = os.path.join(directory, "summary.tsv")
    if os.path.exists(summary):
        data.summary = read_summary(summary)
        data.summary_path = summary
    listed = None if data.summary is None else {r["chrom"]: r["status"] for r in data.summary}
    for entry in os.listdir(directory):
        if not entry.startswith("chr"):
            continue
        # Directories are named by chrom_names; every list of the report names the .bim's code.
        code = chrom_code(os.path.join(directory, entry), entry[3:])
        # Only the chromosomes of this run's summary: a chromosome left out of this run, or whose
        # directory holds an earlier run's files, brings nothing into the report. Without a
        # summary, every directory counts.
        status = "pass" if listed is None else listed.get(code)
        if status is None:
            continue
        log = os.path.join(directory, entry, "check_inputs.log")
        if os.path.isfile(log):
            data.logs.append((code, RunLog(log)))
        qc = os.path.join(directory, entry, "check_inputs.sample_qc.txt.gz")
        if status in ("pass", "attention") and os.path.isfile(qc):
            df = read_table(qc, TABLES["sample_qc"])
            df.attrs["path"] = qc
            data.chrom_sample_qc.append((code, df))
    data.logs.sort(key=lambda pair: chrom_sort_key(pair[0]))
    data.chrom_sample_qc.sort(key=lambda pair: chrom_sort_key(pair[0]))
    for p in log_paths:
        data.extra_logs.append(RunLog(p))
    data.bim, data.bim_path = _load_bim(bim_path, [])
    return data


def chrom_code(chrom_dir, name):
    """The .bim code of a chromosome's output directory: the first field of its one-row status
    file (the chromosome's row of summary.tsv), else the directory's name."""
    try:
        with open(os.path.join(chrom_dir, "check_inputs.status.tsv"), encoding=ENCODING, errors=ERRORS) as f:
            lines = [line.split("\t", 1)[0] for line in f if line.strip()]
    except OSError:
        return name
    rows = lines[1:] if lines and lines[0] == CHROM else lines
    return rows[0] if rows and rows[0] else name


def sex_chrom_code(summary, kind):
    """The .bim code of chromosome X or Y among the summary's chromosomes (X, 23, chrX, chr23...),
    else the kind itself."""
    names = {"X": ("X", "23"), "Y": ("Y", "24")}[kind]
    for r in summary or []:
        bare = r["chrom"][3:] if r["chrom"].lower().startswith("chr") else r["chrom"]
        if bare.upper() in names:
            return r["chrom"]
    return kind


def _load_bim(bim_path, logs):
    """The .bim given, or else the one the run's log names if it is still there: it tells the
    allele order of each variant, for the imputed table's orientation and the alleles shown."""
    if bim_path:
        return read_bim(bim_path), bim_path
    for log in logs:
        if log.bim_path:
            for candidate in (log.bim_path, os.path.join(os.path.dirname(log.path), log.bim_path)):
                if os.path.isfile(candidate):
                    return read_bim(candidate), candidate
    return None, None
