# Helpers of the workflow's rules: the config checked and its defaults filled in, the tools, the
# chromosomes, the rules' memory and time, and the run's own record under `out`.

import datetime
import glob
import math
import os
import re
import shutil
import sys

import yaml
from snakemake.exceptions import WorkflowError
from snakemake.utils import validate

# The table names, shared with the report (report/cireport/columns.py): ../report from the
# workflow's directory, in the source tree and installed alike.
sys.path.insert(0, os.path.join(workflow.basedir, "..", "report"))
from cireport import columns
from cireport.files import read_sample_info


CONFIG_SCHEMA = os.path.join(workflow.basedir, "schemas", "config.schema.yaml")
# The example config where this workflow lies: the source tree's, or the install prefix's
# share/check_inputs/workflow/ (an installed user has no workflow/ of their own).
CONFIG_EXAMPLE = os.path.abspath(os.path.join(workflow.basedir, "config.example.yaml"))
CONFIG_KEYS_HINT = f"; the keys are described in {CONFIG_EXAMPLE}"


def config_error_text(error, properties):
    """One line naming the config key a schema error is about, and what the key takes."""
    if error.validator == "additionalProperties":
        unknown = sorted(set(error.instance) - set(error.schema.get("properties", {})))
        where = "".join(f"[{p}]" for p in error.absolute_path)
        return f"config{where}: unknown key " + ", ".join(f"`{k}`" for k in unknown) + CONFIG_KEYS_HINT
    if error.validator == "required":
        missing = [k for k in error.validator_value if k not in error.instance]
        return "config lacks " + ", ".join(f"`{k}`" for k in missing) + CONFIG_KEYS_HINT
    path = list(error.absolute_path) or ["(top level)"]
    key = str(path[0]) + "".join(f"[{p}]" for p in path[1:])
    what = properties.get(path[0], {}).get("description") or error.schema.get("description")
    return f"config key `{key}`: {error.message}" + (f" ({what})" if what else "") + CONFIG_KEYS_HINT


def validate_config():
    """The config against the schema, its defaults filled in. Snakemake's own message repeats
    the whole schema; this one names the key."""
    try:
        validate(config, CONFIG_SCHEMA)
    except WorkflowError as e:
        # Snakemake raises its error while handling jsonschema's, which knows the key.
        error = e.__context__
        if not (hasattr(error, "absolute_path") and hasattr(error, "validator")):
            raise
        with open(CONFIG_SCHEMA) as f:
            properties = yaml.safe_load(f).get("properties", {})
        raise WorkflowError(config_error_text(error, properties)) from None


validate_config()
UNIT = config["genetic_position_unit"]
OUT = config["out"].rstrip(os.sep) or os.sep


def as_list(value):
    return value if isinstance(value, list) else [value] if value else []


# Phased and imputed data as VCF/BCF (phased_vcf, imputed_vcf) are converted under out/ into the
# .haps.gz and BGEN files check_inputs reads (rules/vcf.smk); the checks read those.
for _key, _vcf_key in (("haps", "phased_vcf"), ("bgen", "imputed_vcf")):
    if bool(config.get(_key)) == bool(config.get(_vcf_key)):
        raise WorkflowError(f"config: give exactly one of `{_key}` and `{_vcf_key}`" + CONFIG_KEYS_HINT)
IMPUTED_VCF = as_list(config.get("imputed_vcf"))
BGEN = ([f"{OUT}/imputed/chr{{chrom}}.imputed{k}.bgen" for k in range(1, len(IMPUTED_VCF) + 1)] if IMPUTED_VCF
        else as_list(config["bgen"]))
HAPS = f"{OUT}/phased/chr{{chrom}}" if config.get("phased_vcf") else config["haps"]
BIM = config["bfile"] + ".bim"
FAM = config["bfile"] + ".fam"
# Python of the shell steps: the one snakemake runs on, which has the scripts' packages.
PYTHON = sys.executable
SCRIPTS = os.path.join(workflow.basedir, "scripts")


def tool(key, name):
    """The configured binary, else the installed one, else the one built in the repository's build/."""
    chosen = config.get(key) or shutil.which(name)
    if not chosen:
        built = os.path.join(workflow.basedir, "..", "build", name)
        chosen = os.path.relpath(built) if os.path.exists(built) else None
    if not chosen or not shutil.which(chosen):
        raise WorkflowError(f"no runnable {name}: set `{key}` in the config, install it or build it into build/")
    return chosen


CHECK_INPUTS = tool("check_inputs", "check_inputs")
SPLIT_GENOME = tool("split_genome", "split_genome")


def report_tool():
    """The configured report tool, else the installed one, else the one of this repository."""
    chosen = config.get("check_inputs_report") or shutil.which("check_inputs_report")
    if not chosen:
        chosen = os.path.relpath(os.path.join(workflow.basedir, "..", "report", "check_inputs_report"))
    if not os.path.exists(chosen) and not shutil.which(chosen):
        raise WorkflowError("no check_inputs_report: set `check_inputs_report` in the config or install it")
    return chosen


REPORT = report_tool()


# Per-chromosome inputs: bfile, lrr and theta may each hold {chrom} (as biobanks ship them), and are
# then read where they lie, with no split of that input.
PER_CHROM = {k: "{chrom}" in config[k] for k in ("bfile", "lrr", "theta")}
CONFIG_PROBLEMS = []


def chromosome_order(name):
    """1-22 (or 23-26) by number, then X, Y, XY and MT as plink writes them, then any other."""
    bare = (name[3:] if name.lower().startswith("chr") else name).upper()
    letters = ["X", "Y", "XY", "MT", "M"]
    return (0, int(bare), "") if bare.isdigit() else (1, letters.index(bare), "") if bare in letters else (2, 0, bare)


def names_present(template, suffix):
    """The {chrom} of every file that the template (with suffix) names, in chromosome order."""
    pattern = re.compile(re.escape(template + suffix).replace(re.escape("{chrom}"), "(?P<c>[^/]+)", 1)
                         .replace(re.escape("{chrom}"), "(?P=c)"))
    found = {m.group("c") for p in glob.glob(glob.escape(template).replace("{chrom}", "*") + suffix)
             for m in [pattern.fullmatch(p)] if m}
    return sorted(found, key=chromosome_order)


def bim_counts(path, counts):
    """Column 1 of a .bim added to counts (code -> lines), codes in order of appearance."""
    # Bytes that are not UTF-8 kept: only column 1 matters here, and a variant ID may hold any.
    with open(path, encoding="utf-8", errors="surrogateescape") as bim:
        for line in bim:
            fields = line.split(None, 1)
            if fields:
                counts[fields[0]] = counts.get(fields[0], 0) + 1
    return counts


def bim_chromosomes():
    """(code -> line count, code -> its per-chromosome file's {chrom}) of the .bim or .bims; none
    when a .bim is missing: the preflight names it."""
    if not PER_CHROM["bfile"]:
        return (bim_counts(BIM, {}) if os.path.isfile(BIM) else {}), {}
    given = [str(c) for c in config.get("chromosomes") or []]
    names = ([str((config["chrom_names"] or {}).get(c, c)) for c in given] if given
             else names_present(config["bfile"], ".bim"))
    if not names:
        CONFIG_PROBLEMS.append(f"config key `bfile`: no file matches {config['bfile']}.bim{where_relative()}")
    counts, file_names = {}, {}
    for name in names:
        path = per_chromosome(config["bfile"], name) + ".bim"
        if not os.path.isfile(path):
            continue  # the preflight names it
        these = bim_counts(path, {})
        if len(these) != 1:
            CONFIG_PROBLEMS.append(f"{path}: {len(these)} chromosome codes in column 1; a per-chromosome "
                                   "fileset holds one chromosome")
        for code, n in these.items():
            counts[code] = counts.get(code, 0) + n
            file_names.setdefault(code, name)
    return counts, file_names


def where_relative():
    return "" if os.path.isabs(config["bfile"]) else f" (relative to the directory snakemake runs in, {os.getcwd()})"


def per_chromosome(template, name):
    return template.replace("{chrom}", name)


VARIANTS, FILE_NAMES = bim_chromosomes()
# Every chromosome of the .bim is split, whatever `chromosomes` says: narrowing or widening the
# list then splits nothing again (the split is one pass over each matrix either way).
BIM_CODES = list(VARIANTS)
CODES = [str(c) for c in config.get("chromosomes") or BIM_CODES]
if PER_CHROM["bfile"] and config.get("chromosomes"):
    # Given by their names in the files: the codes are those of the .bims found.
    CODES = BIM_CODES
if len(set(CODES)) != len(CODES):
    CONFIG_PROBLEMS.append("chromosomes lists a chromosome twice")
if VARIANTS and any(c not in VARIANTS for c in CODES):
    CONFIG_PROBLEMS.append("config key `chromosomes`: not in " + BIM + ": "
                           + ", ".join(c for c in CODES if c not in VARIANTS))

# Chromosome codes as arrays and plink2 write them: 1-22, X/23, Y/24, XY/25 (the
# pseudo-autosomal region), MT/26, each with or without "chr". check_inputs takes 1-22 and X;
# the others are split (a sex check reads Y's intensities) but not checked.
UNCHECKED_KINDS = {
    "Y": "chromosome Y: not analysed (haploid, male only)",
    "XY": "pseudo-autosomal region (XY): check_inputs takes chromosomes 1-22 and X only",
    "MT": "mitochondrial chromosome: not analysed",
}
KIND_OF_CODE = {"23": "X", "X": "X", "24": "Y", "Y": "Y", "25": "XY", "XY": "XY",
                "26": "MT", "MT": "MT", "M": "MT"}


def kind(code):
    bare = code[3:] if code.lower().startswith("chr") else code
    return KIND_OF_CODE.get(bare.upper(), "autosome")


UNCHECKED = [c for c in CODES if kind(c) in UNCHECKED_KINDS]
CHECKED = [c for c in CODES if c not in UNCHECKED]

# The name of each code in the per-chromosome file templates and output directories.
# YAML reads an unquoted 23 as a number: codes and names compared as text.
CHROM_NAMES = {str(k): str(v) for k, v in (config["chrom_names"] or {}).items()}
NAME = {c: CHROM_NAMES.get(c, FILE_NAMES.get(c, c)) for c in BIM_CODES}
if len(set(NAME.values())) != len(NAME):
    raise WorkflowError("chrom_names gives two chromosomes the same name")
if any(not re.fullmatch(r"[^\s/]+", n) or n.startswith(".") for n in NAME.values()):
    raise WorkflowError("chrom_names: a name must not be empty, hold a blank or /, or start with .")
CODE_OF = {n: c for c, n in NAME.items()}
if PER_CHROM["bfile"]:
    # The per-chromosome .bims end to end (rule genome_bim): the genome-wide .bim of the merge and
    # the report, and of a genome-wide matrix's split.
    BIM = f"{OUT}/split/genome.bim"
    FAM = per_chromosome(config["bfile"], NAME[BIM_CODES[0]]) + ".fam" if BIM_CODES else FAM


def run_preflight():
    """Every problem of the inputs the config names, from the files' heads, in one list before any
    job: a wrong template or a 16-bit BGEN found after hours of splitting costs those hours."""
    sys.path.insert(0, SCRIPTS)
    import preflight
    bims = [per_chromosome(config["bfile"], NAME[c]) + ".bim" for c in BIM_CODES] if PER_CHROM["bfile"] else None
    # A chromosome the .bim does not have is already named: its files are not looked for.
    checked = [c for c in CODES if c in CHECKED and (not VARIANTS or c in VARIANTS)]
    # The converted files are not there yet: their VCF/BCF are.
    given = dict(config, haps=None if config.get("phased_vcf") else HAPS, bgen=None if IMPUTED_VCF else BGEN)
    problems = CONFIG_PROBLEMS + preflight.check(given, checked, NAME, bims)
    for key, templates in (("phased_vcf", as_list(config.get("phased_vcf"))), ("imputed_vcf", IMPUTED_VCF)):
        for t in templates:
            problems += [preflight.missing(p, key) + f" (chromosome {c})" for c in checked
                         for p in [per_chromosome(t, NAME[c])] if not os.path.exists(p)]
    if PER_CHROM["bfile"] and UNIT == "centimorgan":
        problems.append(f"config key `genetic_position_unit`: centimorgan is converted when the genome is split, "
                        f"and a per-chromosome bfile ({config['bfile']}) is not: give column 3 in Morgans")
    if len(problems) == 1:
        raise WorkflowError(problems[0])
    if problems:
        raise WorkflowError(f"{len(problems)} problem(s) with the inputs, nothing run:\n"
                            + "\n".join("  " + p for p in problems))


run_preflight()
with open(FAM, "rb") as f:
    SAMPLES = sum(1 for _ in f)


CHECKED_NAMES = [NAME[c] for c in CHECKED]


# Split matrices gzipped at the stream layer's fast level by default: a third of the plain
# text's bytes for a tenth more time, where the default level saves another 14 % of the bytes
# for 8 times the time (bench/split_levels.sh; the figures in the README).
SPLIT_COMPRESSION = config["split_compression"]
MATRIX_SUFFIX = ".txt" if SPLIT_COMPRESSION == "none" else ".txt.gz"
SPLIT_LEVEL = ["--fast"] if SPLIT_COMPRESSION == "fast" else []
KEEP_SPLIT = config["keep_split"]
SPLIT = f"{OUT}/split/chr{{chrom}}"
# What is split: the genome-wide inputs only.
SPLIT_SUFFIXES = ([] if PER_CHROM["bfile"] else [".bed", ".bim", ".fam"]) + [
    f".{m}{MATRIX_SUFFIX}" for m in ("lrr", "theta") if not PER_CHROM[m]]


def fileset_of(code):
    """The PLINK prefix a chromosome's check reads: the per-chromosome fileset or its split."""
    return per_chromosome(config["bfile"], NAME[code]) if PER_CHROM["bfile"] else SPLIT.replace("{chrom}", code)


def matrix_of(code, matrix):
    if PER_CHROM[matrix]:
        return per_chromosome(config[matrix], NAME[code])
    return SPLIT.replace("{chrom}", code) + f".{matrix}{MATRIX_SUFFIX}"
CHECK_THREADS = config["check_threads"]
SPLIT_THREADS = config["split_threads"]

# Every table of a check, declared as its output: check_inputs' tables and the exact sums the
# merge adds up. A failed chromosome's are its header alone (its status says why).
CHECK_TABLES = {**columns.TABLES, "sample_qc_sums": columns.SAMPLE_QC_SUMS, "snp_counts": columns.SNP_COUNTS}


def check_file(name, what):
    return f"{OUT}/chr{name}/check_inputs.{what}"


def check_outputs(name):
    """Every file the check of one chromosome (by its name) leaves."""
    return ([check_file(name, t + ".txt.gz") for t in CHECK_TABLES]
            + [check_file(name, "log"), check_file(name, "run_record.json"), check_file(name, "status.tsv")])


def failed_checks(w):
    """How many checks of the chromosome have failed so far, a parameter of its check.

    A failed check is a finished job to Snakemake (the other chromosomes go on and the report is
    written); the check job counts the failure in check_inputs.failed_checks, which is not an
    output (Snakemake removes a job's outputs before it runs, and the parameter is read again
    then). The count differs from the one recorded with the failed check's outputs, so Snakemake
    runs the check again on the next run; after a pass it stays and nothing runs."""
    try:
        with open(check_file(w.chrom, "failed_checks")) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


# Files check_inputs_report writes beside NAME.html besides its flag lists, declared as the
# report rule's outputs: the decisions, the lists plink2 reads, the MultiQC custom content.
REPORT_EXTRA_SUFFIXES = [".sample_decisions.tsv", ".exclude_samples.txt", ".exclude_variants.txt",
                         ".general_stats_mqc.tsv", ".chromosomes_mqc.tsv"]
