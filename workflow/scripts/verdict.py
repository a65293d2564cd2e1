"""The workflow's last step: succeeds only when every chromosome passed (run by workflow/Snakefile)."""

import csv
import sys

summary = snakemake.input[0]  # noqa: F821 (provided by Snakemake's script directive)
with open(summary, newline="") as f:
    rows = list(csv.DictReader(f, delimiter="\t"))
failed = [r["chrom"] for r in rows if r["status"] != "pass"]
if failed:
    sys.exit(f"check_inputs failed on chromosome{'s' if len(failed) > 1 else ''} {', '.join(failed)} "
             f"(of {len(rows)}): see {summary} and the chromosomes' check_inputs.log; "
             "the merged tables hold the chromosomes that passed")
open(snakemake.output[0], "w").close()  # noqa: F821
