"""The workflow's last step: succeeds only when every chromosome passed (run by workflow/Snakefile).

Otherwise it names the chromosomes that failed and removes their status files (their rows are in
summary.tsv, which the report shows), so that the next invocation checks them again."""

import os
import sys

# The report's package sits at ../../report, in the source tree and installed alike.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "report"))
from cireport import columns  # noqa: E402
from cireport.files import ENCODING, ERRORS, shown  # noqa: E402

summary = snakemake.input.summary  # noqa: F821 (provided by Snakemake's script directive)
status_files = dict(zip(snakemake.params.chromosomes, snakemake.input.status))  # noqa: F821
# No CSV quoting: the error column holds ERROR lines as check_inputs wrote them.
with open(summary, encoding=ENCODING, errors=ERRORS, newline="\n") as f:
    rows = [dict(zip(columns.SUMMARY, line.rstrip("\n").split("\t"))) for line in f.readlines()[1:]]
rows = [r for r in rows if r["status"] != "not checked"]
# Y, XY and MT are listed "not checked" in the summary and never fail the run.
# attention: passed, with notes to read.
failed = [r["chrom"] for r in rows if r["status"] not in ("pass", columns.ATTENTION)]
for chrom in failed:
    if os.path.exists(status_files.get(chrom, "")):
        os.remove(status_files[chrom])
if failed:
    which = ("every chromosome: " if len(failed) == len(rows) and len(rows) > 1 else
             f"chromosome{'s' if len(failed) > 1 else ''} ")
    sys.exit(f"check_inputs failed on {which}{shown(', '.join(failed))} (of {len(rows)}): see {summary} and the "
             "chromosomes' check_inputs.log; the merged tables hold the chromosomes that passed; the next "
             "invocation checks the failed ones again")
open(snakemake.output[0], "w").close()  # noqa: F821
