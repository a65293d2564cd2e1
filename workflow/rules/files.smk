# The files of the rules: a chromosome's split, check and report files, by name.

def split_outputs(suffixes):
    """The split files of every chromosome of the .bim: those of the checked ones temporary when
    keep_split is false, the others always kept (a sex check reads Y)."""
    files = []
    for code in BIM_CODES:
        these = expand(f"{SPLIT}{{suffix}}", chrom=code, suffix=suffixes)
        files += temp(these) if code in CHECKED and not KEEP_SPLIT else these
    return files




def chromosome_files(w):
    """The phased and imputed files of one chromosome that exist: a missing one is reported
    by that chromosome's check rather than stopping every chromosome, and once it appears
    (or changes) the check runs again."""
    haps = per_chromosome(HAPS, w.chrom)
    files = [haps + ".haps.gz", haps + ".sample", config["sample_info"]]
    for template in BGEN:
        bgen = per_chromosome(template, w.chrom)
        files += [bgen, bgen[: -len(".bgen")] + ".sample" if bgen.endswith(".bgen") else bgen]
    # Those converted from VCF/BCF are made by their rules (rules/vcf.smk) first.
    return [f for f in files if os.path.exists(f) or f.startswith(OUT + "/phased/") or f.startswith(OUT + "/imputed/")]


def plink_of(w):
    """The fileset of the chromosome the check's {chrom} names."""
    return [fileset_of(CODE_OF[w.chrom]) + s for s in (".bed", ".bim", ".fam")]


def matrix_input(matrix):
    return lambda w: matrix_of(CODE_OF[w.chrom], matrix)


def every_check_file(what):
    return [check_file(name, what) for name in CHECKED_NAMES]


X_CODES = [c for c in CHECKED if kind(c) == "X"]
Y_CODES = [c for c in UNCHECKED if kind(c) == "Y"]
SEX_CHECK = [f"{OUT}/genome.sex_check.tsv"] if X_CODES or Y_CODES else []
Y_SUMMARY = f"{OUT}/sex_check/chrY.lrr_summary.tsv"


def x_outputs(what):
    return [check_file(NAME[c], what) for c in X_CODES[:1]]


REPORT_NAME = f"{OUT}/report"


def report_options():
    """The config's `report` map as the report tool's options: max_miss: 0.2 -> --max-miss 0.2."""
    return [arg for key, value in (config.get("report") or {}).items()
            for arg in ("--" + key.replace("_", "-"), str(value))]


SPLIT_CHROM_OPTS = [arg for c in BIM_CODES for arg in ("--chrom", c)]
