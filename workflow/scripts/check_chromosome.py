"""One chromosome's check (run by workflow/rules/check.smk).

Runs check_inputs on the chromosome's split fileset and matrices, its haplotypes and BGEN
files, with the whole console in check_inputs.log (for people) and what the steps after it read
in its run record, check_inputs.run_record.json (a check that ends without one, stopped before
check_inputs or check_inputs killed, gets a minimal record of its error). The job itself succeeds whatever the
check says (a failure, or check_inputs killed by a signal), so that the other chromosomes go
on: the outcome is the one-row status file (the chromosome's row of summary.tsv). A failed
chromosome's tables are rewritten as their header alone, so that nothing of an unfinished or
earlier table passes for this run's, and the failure is counted in check_inputs.failed_checks,
the count from which the workflow makes the next run check the chromosome again.

Stopped itself (Ctrl-C, SIGTERM of a cluster's time limit), the job stops check_inputs, writes
no status and ends by the signal without a traceback: Snakemake removes its outputs.
"""

import gzip
import os
import signal
import subprocess
import sys

# The report's package sits at ../../report, in the source tree and installed alike.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "report"))
from cireport import attention, columns, runrecord  # noqa: E402
from cireport.build import build_note, found_in_record  # noqa: E402
from cireport.files import ENCODING, ERRORS  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from hints import hints  # noqa: E402

MAP_NEEDED = (
    "ERROR: column 3 of the .bim file is 0 for every variant of chromosome {chrom}: check_inputs "
    "needs genetic map positions. Fill them in with plink 1.9: plink1.9 --bfile PREFIX --cm-map "
    "MAP_PATTERN {chrom} --make-bed --out NEW_PREFIX (MAP_PATTERN: SHAPEIT-format recombination maps, "
    "@ standing for the chromosome; leave out the chromosome code for every chromosome), then set "
    "bfile to NEW_PREFIX and genetic_position_unit: centimorgan"
)


def genetic_positions(bim):
    # Bytes: a .bim line need not be UTF-8.
    with open(bim, "rb") as f:
        for line in f:
            fields = line.split()
            yield fields[2] if len(fields) > 2 else None


def all_zero(positions):
    """True when every genetic position reads as the number 0 (and there is at least one)."""
    seen = False
    for p in positions:
        try:
            if float(p) != 0.0:
                return False
        except (TypeError, ValueError):
            return False
        seen = True
    return seen


def write_header_only(path, header):
    # No name or time in the gzip header: the same outcome gives the same bytes.
    with open(path, "wb") as f, gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0) as z:
        z.write(("\t".join(header) + "\n").encode())


def write_whole(path, text):
    partial = path + ".partial"
    with open(partial, "w", encoding=ENCODING, errors=ERRORS, newline="\n") as out:
        out.write(text)
    os.replace(partial, path)


CHILD = None
STOPPED = None


def end_by(signum):
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def stop(signum, _frame):
    """Passes the signal on to check_inputs, and ends by it once check_inputs has ended (no wait
    here: the handler may run inside Popen.wait, whose lock it would wait for)."""
    global STOPPED
    STOPPED = signum
    if CHILD is None or CHILD.returncode is not None:
        end_by(signum)
    try:
        os.kill(CHILD.pid, signum)
    except ProcessLookupError:
        pass


def run_check(command, env, log):
    global CHILD
    CHILD = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env)
    status = CHILD.wait()
    if STOPPED is not None:
        end_by(STOPPED)
    return status


def run(sm):
    # The summary names the chromosome by its .bim code, as the merged tables and the report do.
    chrom = sm.params.code
    bim = sm.input.plink[1]
    with open(bim, "rb") as f:
        variants = sum(1 for _ in f)
    os.makedirs(os.path.dirname(sm.output.log), exist_ok=True)

    if all_zero(genetic_positions(bim)):
        # Stopped before check_inputs, which would only say the map is not in Morgans.
        error = MAP_NEEDED.format(chrom=chrom)
        with open(sm.output.log, "w") as log:
            log.write(error + "\n")
        exit_status, warnings, record = "NA", 0, None
    else:
        command = [sm.params.check_inputs, sm.params.prefix, sm.params.sample_info, sm.params.bfile,
                   sm.input.lrr, sm.input.theta, sm.params.haps] + list(sm.params.bgen)
        # The sums table lets merge_tables.py recombine the per-sample statistics exactly; the
        # record is what this step and the later ones read of the run. An earlier run's record
        # must not pass for this one's when check_inputs is killed before it writes its own.
        env = dict(os.environ, CHECK_INPUTS_THREADS=str(sm.threads), CHECK_INPUTS_SAMPLE_QC_SUMS="1",
                   CHECK_INPUTS_RUN_RECORD="1")
        if os.path.lexists(sm.output.record):
            os.remove(sm.output.record)
        with open(sm.output.log, "w") as log:
            exit_status = run_check(command, env, log)
        record = runrecord.read(sm.output.record)
        error = runrecord.one_line_error(record) if record else ""
        warnings = len(record["warnings"]) if record else 0
        if exit_status < 0:
            # Killed (the kernel's out-of-memory killer, a cluster's limit): no ERROR line of its own.
            name = signal.Signals(-exit_status).name if -exit_status in signal.valid_signals() else "?"
            error = f"check_inputs was killed by signal {-exit_status} ({name})"
        elif exit_status != 0 and not error:
            error = f"check_inputs ended with status {exit_status} and no ERROR line"
        elif record is None:
            exit_status, error = "NA", "ERROR: check_inputs ended with status 0 without writing its run record"

    tables = dict(zip(sm.params.table_names, sm.output.tables))
    missing = [name for name, path in tables.items() if not os.path.exists(path)]
    if exit_status == 0 and missing:
        exit_status, error = "NA", f"ERROR: check_inputs ended with status 0 without writing its {missing[0]} table"
    status = "pass" if exit_status == 0 else "fail"
    notes = []
    if status == "fail":
        # What to do, beside check_inputs' own ERROR line: in the notes and on the terminal.
        notes = hints(error, sm.params.haps, list(sm.params.bgen), bim, sm.params.unit)
        for h in notes:
            print(f"chromosome {chrom}: {h}", file=sys.stderr)
    if exit_status == 0:
        samples = [("phased", sm.params.haps + ".sample")] + [
            ("imputed", b[: -len(".bgen")] + ".sample") for b in sm.params.bgen if b.endswith(".bgen")]
        note = build_note(found_in_record(record), bim, sm.params.bgen)
        notes = [n for n in [note] if n] + attention.sample_file_notes(sm.params.sample_info, samples)
    note = "; ".join(notes).replace("\t", " ")
    if status == "fail":
        for name, path in tables.items():
            write_header_only(path, sm.params.table_headers[name])
        if record is None or record["status"] == "finished":
            runrecord.write(sm.output.record, runrecord.minimal(exit_status, error))
    row = [chrom, status, str(exit_status), str(variants), str(warnings), error.replace("\t", " "), note]
    if status == "fail":
        write_whole(sm.params.failed_checks_file, f"{sm.params.failed_checks + 1}\n")
    # Whole or not at all: a job stopped while writing leaves no status file behind.
    write_whole(sm.output.status, "\t".join(columns.SUMMARY) + "\n" + "\t".join(row) + "\n")


for _signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(_signum, stop)
try:
    run(snakemake)  # noqa: F821 (provided by Snakemake's script directive)
except OSError as e:
    # A full disk, say: one line naming the file, no traceback.
    sys.exit(f"ERROR: {e.filename or ''}: {e.strerror or e}" if e.filename else f"ERROR: {e}")
except Exception as e:  # noqa: BLE001 (a fault of ours: one line, not a traceback)
    sys.exit(f"ERROR: the check of chromosome {snakemake.wildcards.chrom}: unexpected {type(e).__name__}: {e}")  # noqa: F821
