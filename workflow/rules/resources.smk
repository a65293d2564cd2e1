# The rules' memory and time, benchmark files and failure line.

# Memory (MB) and time (minutes) of each rule: from the cohort's size by the formulas below,
# unless the config's `resources` map (or check_mem_mb / split_mem_mb) gives them. Each formula
# is a base plus a cost per sample, per variant or per byte, with room over what was measured.
MIB = 1 << 20
SETS = None


def genotyping_sets():
    """Distinct genotyping sets (column 4 of the sample information file), for the merge's and the
    report's per-set rows."""
    global SETS
    if SETS is None:
        seen = set()
        try:
            seen = {fields[3] for fields in read_sample_info(config["sample_info"])[1] if len(fields) > 3}
        except (OSError, EOFError):
            # A missing file is the checks' to report; the estimate takes one set.
            pass
        SETS = max(1, len(seen))
    return SETS


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def estimated(rule_name, w=None):
    """(mem_mb, runtime) of a rule's job by its formula."""
    n, variants = SAMPLES, sum(VARIANTS[c] for c in CODES)
    if rule_name == "check":
        m = VARIANTS[CODE_OF[w.chrom]]
        # The checker: 132 bytes a sample in the intensity pass, 48 kept after it, the sums and IDs
        # (about 400), and a few rows of both matrices read ahead (8 bytes of text an entry);
        # time: 19 ns an entry on one thread (2 x samples x variants entries), tripled.
        mem = 300 + (n * (132 + 48 + 400 + 8 * 2 * 8) + m * 256) / MIB
        minutes = 10 + 3 * 19e-9 * 2 * n * m / 60
    elif rule_name == "split_matrix":
        # One pass at about 100 MB/s of gzip input (300 MB/s of plain text) on one thread, the
        # slowest case: helper threads (split_threads) only make it faster. The rows of one
        # chromosome are streamed; each thread holds a few pieces in flight.
        path = config[w.matrix]
        rate = 100e6 if path.endswith((".gz", ".bgz")) else 300e6
        mem = 500 + 64 * SPLIT_THREADS
        minutes = 10 + 3 * file_size(path) / rate / 60
    elif rule_name == "split_plink":
        mem = 500
        minutes = 10 + 3 * file_size(config["bfile"] + ".bed") / 200e6 / 60
    elif rule_name == "merge":
        # Every sample's sums held at once (about 4 KB each as Python objects) and the evidence
        # of one chromosome's per-set variant rows (bench/genome_scale.sh: 0.4 KB a row, 2.2 KB a
        # sample).
        rows = max((VARIANTS[c] for c in CHECKED), default=0) * genotyping_sets()
        mem = 500 + (n * 4096 + rows * 1024) / MIB
        minutes = 10 + 3 * (n * 50e-6 + variants * genotyping_sets() * 20e-6) / 60
    elif rule_name == "report":
        # The merged tables in memory: bench/genome_scale.sh measured 116 bytes a variant row
        # (the columns read, as numbers) and 1 KB a sample; twice that.
        mem = 1000 + (variants * genotyping_sets() * 256 + n * 2048) / MIB
        minutes = 10 + 3 * (n * 50e-6 + variants * genotyping_sets() * 20e-6) / 60
    elif rule_name == "sex_check":
        mem = 500 + n * 2048 / MIB
        minutes = 10 + 3 * n * 50e-6 / 60
    elif rule_name == "y_lrr_summary":
        # The histogram of 772 bytes a sample.
        mem = 100 + n * 772 / MIB
        minutes = 10 + 3 * file_size(config["lrr"]) / 100e6 / 60 / max(1, len(BIM_CODES))
    else:
        mem, minutes = 500, 10
    return math.ceil(mem), math.ceil(minutes)


LEGACY_MEM_KEY = {"check": "check_mem_mb", "split_plink": "split_mem_mb", "split_matrix": "split_mem_mb"}


def resource(rule_name, which):
    """The rule's mem_mb or runtime: the config's, else the formula's."""
    given = (config.get("resources") or {}).get(rule_name, {}).get(which)
    if given is None and which == "mem_mb" and config.get(LEGACY_MEM_KEY.get(rule_name, "")):
        given = config[LEGACY_MEM_KEY[rule_name]]
    if given is not None:
        return given
    return lambda w: estimated(rule_name, w)[0 if which == "mem_mb" else 1]


# A failed step's reason on the terminal, not only in its log: its first ERROR line, or when the
# log holds none (a log on a full disk cannot be written) the exit status, and the cause when the
# log's file system is full. Appended to a shell step's command, formatted with it.
def on_failure(step):
    return (" || {{ status=$?; grep -m1 '^ERROR: ' {log:q} >&2 2>/dev/null || echo \"ERROR: " + step
            + " ended with status $status and no ERROR line in \"{log:q}\"$(df -P \"$(dirname {log:q})\" 2>/dev/null"
            " | awk 'NR == 2 && $4 == 0 {{print \"; No space left on device\"}}')\" >&2; exit $status; }}")


def benchmark(name):
    return f"{OUT}/benchmarks/{name}.tsv"
