"""The workflow's last step (workflow/rules/report.smk): succeeds only when every checked
chromosome passed, and with --fail-on attention only when none has notes to read either.

    verdict.py [--fail-on fail|attention] SUMMARY.tsv OUT

Otherwise one line names the chromosomes (and with attention their notes) and the status is 1.
OUT, an empty file, is written on success only."""

import argparse
import os
import sys

# The report's package sits at ../../report, in the source tree and installed alike.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "report"))
from cireport import columns  # noqa: E402
from cireport.files import ENCODING, ERRORS, shown  # noqa: E402

PASSED = ("pass", columns.ATTENTION)


def judge(rows, summary, fail_on):
    """The line that fails the run, or None."""
    # Y, XY and MT are listed "not checked" in the summary and never fail the run.
    rows = [r for r in rows if r["status"] != "not checked"]
    failed = [r["chrom"] for r in rows if r["status"] not in PASSED]
    if failed:
        which = ("every chromosome: " if len(failed) == len(rows) and len(rows) > 1 else
                 f"chromosome{'s' if len(failed) > 1 else ''} ")
        return (f"check_inputs failed on {which}{shown(', '.join(failed))} (of {len(rows)}): see {summary} and the "
                "chromosomes' check_inputs.log; the merged tables hold the chromosomes that passed; the next "
                "invocation checks the failed ones again")
    noted = [r for r in rows if r["status"] == columns.ATTENTION]
    if fail_on == "attention" and noted:
        notes = "; ".join(f"{r['chrom']}: {r['notes']}" for r in noted)
        return (f"fail_on: attention: chromosome{'s' if len(noted) > 1 else ''} "
                f"{', '.join(r['chrom'] for r in noted)} (of {len(rows)}) passed with notes to read: {shown(notes)}")
    return None


def main(argv):
    p = argparse.ArgumentParser(prog="verdict.py")
    p.add_argument("--fail-on", choices=("fail", "attention"), default="fail")
    p.add_argument("summary")
    p.add_argument("out")
    args = p.parse_args(argv)
    try:
        # No CSV quoting: the error column holds ERROR lines as check_inputs wrote them.
        with open(args.summary, encoding=ENCODING, errors=ERRORS, newline="\n") as f:
            rows = [dict(zip(columns.SUMMARY, line.rstrip("\n").split("\t"))) for line in f.readlines()[1:]]
    except OSError as e:
        return f"ERROR: {shown(e)}"
    if any(len(r) != len(columns.SUMMARY) for r in rows):
        return f"ERROR: {args.summary}: a row without the {len(columns.SUMMARY)} columns of a summary"
    verdict = judge(rows, args.summary, args.fail_on)
    if verdict:
        return verdict
    open(args.out, "w").close()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
    except Exception as e:  # noqa: BLE001 (a fault of ours: one line, not a traceback)
        sys.exit(f"ERROR: the verdict: unexpected {type(e).__name__}: {e}")
