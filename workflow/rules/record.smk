# The run's own record: where Snakemake keeps its records of `out` (the directory snakemake runs
# in) and the inputs. Another cohort or directory into the same `out` would find outputs that
# Snakemake, without its records, takes as up to date.
RECORD = f"{OUT}/.check_inputs_workflow.yaml"
IN_PROGRESS = f"{OUT}/RUN_IN_PROGRESS"


def run_record():
    keys = ("sample_info", "bfile", "lrr", "theta", "haps", "bgen", "phased_vcf", "imputed_vcf")
    return {"directory": os.getcwd(), "inputs": {k: config.get(k) for k in keys if config.get(k)}}


def refuse_another_directory():
    try:
        with open(RECORD) as f:
            recorded = yaml.safe_load(f) or {}
    except (OSError, yaml.YAMLError):
        return
    here = os.getcwd()
    if recorded.get("directory") not in (None, here):
        raise WorkflowError(f"{OUT} holds the results of a run from {recorded['directory']}, where Snakemake "
                            f"keeps its records of them: run from there, or give another `out` (or remove {OUT})")


refuse_another_directory()


def start_run():
    """The record written, and the earlier run's summary and page marked as possibly stale until
    this run ends well. A full disk is the jobs' to report: said here in one line, no more."""
    try:
        write_start()
    except OSError as e:
        print(f"ERROR: {e.filename or OUT}: {e.strerror or e}", file=sys.stderr)


def write_start():
    os.makedirs(OUT, exist_ok=True)
    with open(f"{RECORD}.partial", "w") as f:
        yaml.safe_dump(run_record(), f, sort_keys=False)
    os.replace(f"{RECORD}.partial", RECORD)
    with open(IN_PROGRESS, "w") as f:
        f.write(f"A run started at {datetime.datetime.now().isoformat(timespec='seconds')} from {os.getcwd()}: until "
                "it ends, summary.tsv, report.html and the genome.* tables may be those of an earlier run.\n")


def end_run(success):
    """The marker removed when this run's summary and page are there, written after it."""
    try:
        started = os.stat(IN_PROGRESS).st_mtime
    except OSError:
        return
    current = all(os.path.exists(p) and os.stat(p).st_mtime >= started
                  for p in (f"{OUT}/summary.tsv", f"{OUT}/report.html"))
    if success or current:
        try:
            os.remove(IN_PROGRESS)
        except OSError:
            pass
