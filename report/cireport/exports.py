"""The report's files beside NAME.html that other tools read: the decisions per sample, the
exclusion lists plink2 takes (--remove, --exclude), and MultiQC custom content. Each is written
to a temporary name in its directory and renamed, so that a reader never sees half a file."""

import math
import os
import tempfile

from .files import ENCODING, ERRORS

OUTPUTS = ("flagged_samples.tsv", "flagged_variants.tsv", "sample_decisions.tsv", "exclude_samples.txt",
           "exclude_variants.txt", "general_stats_mqc.tsv", "chromosomes_mqc.tsv")
# The general statistics MultiQC shows per sample: (column of our tables, title, format).
GENERAL_STATS = [("missGeno", "Missing calls", "{:,.3f}"), ("sdLRR", "SD LRR", "{:,.3f}"),
                 ("discordPhased", "Discord. phased", "{:,.3f}"), ("rImputed", "r imputed", "{:,.3f}"),
                 ("contamination", "Contam.", "{:,.3f}")]


def paths(out):
    """name -> path of each file beside NAME.html, so that two reports in one directory keep theirs."""
    stem = out[: -len(".html")] if out.endswith(".html") else out
    return {name: f"{stem}.{name}" for name in OUTPUTS}


def write_atomic(path, text, errors=ERRORS):
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=directory)
    try:
        with os.fdopen(fd, "w", encoding=ENCODING, errors=errors, newline="\n") as f:
            f.write(text)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise


def _cell(v):
    return "NA" if isinstance(v, float) and v != v else str(v)


def tsv_text(df):
    """Every identifier with the bytes it had in the tables (no quoting)."""
    lines = ["\t".join(df.columns)]
    lines += ["\t".join(_cell(v) for v in row) for row in df.itertuples(index=False)]
    return "\n".join(lines) + "\n"


def exclude_samples_text(decisions):
    """FID IID of the `exclude` decisions, one per line, as plink2 --remove reads it."""
    rows = decisions[decisions["decision"] == "exclude"]
    return "".join(f"{fid}\t{iid}\n" for fid, iid in zip(rows["FID"], rows["IID"]))


def excluded_variants(variant_flags, ranges, bim):
    """The .bim IDs of the flagged variants, then those of each misaligned range (matrix, chrom,
    first .bim line, ID, variants from there), each ID once, in that order."""
    ids = list(dict.fromkeys(variant_flags["variant"]))
    if bim is not None:
        snp = bim["snpID"].tolist()
        for _, _, line, _, count in ranges:
            ids += snp[line - 1: line - 1 + count]
    return list(dict.fromkeys(ids))


def general_stats_text(samples, decisions):
    """MultiQC custom content: one row of general statistics per sample (sample name FID_IID)."""
    have = [c for c in GENERAL_STATS if samples is not None and c[0] in samples.columns]
    decided = dict(zip(zip(decisions["FID"], decisions["IID"]), decisions["decision"]))
    head = ["# id: 'check_inputs'", "# section_name: 'check_inputs'",
            "# description: 'Per-sample QC of the genotyping-array inputs (check_inputs_report)'",
            "# plot_type: 'generalstats'", "# pconfig:"]
    for col, title, fmt in have:
        head += [f"#     {col}:", f"#         title: '{title}'", f"#         format: '{fmt}'"]
    head += ["#     decision:", "#         title: 'QC decision'"]
    lines = ["\t".join(["Sample"] + [c[0] for c in have] + ["decision"])]
    if samples is not None:
        cols = [samples[c[0]].tolist() for c in have]
        for i, (fid, iid) in enumerate(zip(samples["FID"], samples["IID"])):
            vals = ["NA" if isinstance(v[i], float) and math.isnan(v[i]) else "%g" % v[i] for v in cols]
            lines.append("\t".join([f"{fid}_{iid}"] + vals + [decided.get((fid, iid), "pass")]))
    return "\n".join(head + lines) + "\n"


def chromosomes_text(data):
    """MultiQC custom content: a table with one row per chromosome of the summary, or one row for
    a single run (its console log's status)."""
    head = ["# id: 'check_inputs_chromosomes'", "# section_name: 'check_inputs: chromosomes'",
            "# description: 'Status of each chromosome checked (summary.tsv), or of the run'",
            "# plot_type: 'table'"]
    lines = ["\t".join(["chrom", "status", "variants", "warnings", "error", "notes"])]
    if data.genome:
        # The whole ERROR from the chromosome's log: the summary keeps its first line.
        logs = dict(data.logs)
        rows = [("chr" + r["chrom"], r["status"], r["variants"], r["warnings"],
                 logs[r["chrom"]].error if r["chrom"] in logs and logs[r["chrom"]].error else r["error"], r["notes"])
                for r in data.summary or []]
    else:
        rows = [(os.path.basename(data.source) or "run", log.status,
                 "NA" if log.variant_count is None else str(log.variant_count), str(len(log.warnings)),
                 log.error or "", "") for log in data.extra_logs[:1]]
        if not rows:
            rows = [(os.path.basename(data.source) or "run", "unknown (no console log)", "NA", "NA", "", "")]
    for row in rows:
        # One line a row: a multi-line error joined, tabs as blanks.
        lines.append("\t".join(" ".join(str(v).split()) or "-" for v in row))
    return "\n".join(head + lines) + "\n"
