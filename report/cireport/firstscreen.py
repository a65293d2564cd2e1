"""What the page shows first: the headline, then the failed chromosomes, the chromosomes' notes
and the samples by decision, one line each, from a Jinja2 template (autoescaped)."""

from . import decisions as dc
from . import templating

# Samples listed per decision; the rest are one link away, in the decisions file.
MAX_SAMPLES = 100
# Variants named on the first screen: those whose alleles or frequencies disagree (a file to fix);
# every other flagged variant is counted by its reason.
MAX_VARIANTS = 20
NAMED_VARIANT_REASONS = ("allele flip", "allele frequency differs")
PASSED = ("pass", "not checked", "attention")



def split_notes(text):
    """A summary cell's notes, joined with "; ", apart; a "; " inside parentheses stays."""
    notes, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        depth += {"(": 1, ")": -1}.get(ch, 0)
        if ch == ";" and depth == 0 and text[i + 1: i + 2] == " ":
            notes.append(text[start:i].strip())
            start = i + 2
    notes.append(text[start:].strip())
    return [n for n in notes if n]


def failed_chromosomes(data):
    """(chrom, whole ERROR text) of each chromosome that failed, the error from its log when it is
    there (the summary keeps the first line only)."""
    logs = dict(data.logs)
    out = []
    for r in data.summary or []:
        if r["status"].strip().lower() in PASSED:
            continue
        log = logs.get(r["chrom"])
        error = log.error if log is not None and log.error else r["error"]
        out.append({"chrom": r["chrom"], "error": error or f"status {r['status']}"})
    return out


def headline(data, n_notes, decisions):
    """(class, text, detail) of the page's first line."""
    failed = [f["chrom"] for f in failed_chromosomes(data)] if data.genome else []
    logs = [log for _, log in data.logs] if data.genome else data.extra_logs
    n_ex = int((decisions["decision"] == dc.EXCLUDE).sum())
    n_rev = len(decisions) - n_ex
    detail = []
    if n_notes:
        detail.append(f"{n_notes} chromosome note{'s' if n_notes != 1 else ''}")
    if n_ex or n_rev:
        detail.append(f"{n_ex} sample{'s' if n_ex != 1 else ''} to exclude, {n_rev} to review")
    detail = f" ({', '.join(detail)})" if detail else ""
    if failed:
        return "fail", f"failed: chromosome{'s' if len(failed) > 1 else ''} {', '.join(failed)}", detail
    if any(log.status == "failed" for log in logs):
        return "fail", "the run failed", detail
    total = n_notes + len(decisions)
    notes = f"{total} note{'s' if total != 1 else ''} to read"
    if not data.genome and not logs:
        return "warn", "run status unknown (no console log given)" + (f"; {notes}" if total else ""), detail
    if total:
        return "warn", f"passed with {notes}", detail
    return "pass", "every chromosome passed" if data.genome else "the run passed", detail


def variant_summary(variant_flags, n_excluded):
    """Counts of the flagged variants by reason (one variant counts under each of its reasons),
    and the variants whose alleles or frequencies disagree, by name."""
    counts, named = {}, []
    for chrom, variant, reasons in zip(variant_flags["chrom"], variant_flags["variant"], variant_flags["reason"]):
        for reason in reasons.split("; "):
            # "high fracMissLRR [set1]": the reason without its sets.
            kind = reason.split(" [")[0]
            # Strand-ambiguous is named beside other reasons, never a flag of its own.
            if not kind.startswith("strand-ambiguous"):
                counts[kind] = counts.get(kind, 0) + 1
            if kind.startswith(NAMED_VARIANT_REASONS):
                named.append({"chrom": chrom, "variant": variant, "reason": kind})
    return {"flagged": len(variant_flags), "excluded": n_excluded,
            "counts": sorted(counts.items(), key=lambda kv: -kv[1]),
            "named": named[:MAX_VARIANTS], "more": max(0, len(named) - MAX_VARIANTS)}


def render(data, decisions, file_names, variant_flags, n_excluded):
    """The first screen's HTML."""
    failed = failed_chromosomes(data) if data.genome else []
    notes = [{"chrom": r["chrom"], "status": r["status"], "text": n}
             for r in data.summary or [] for n in split_notes(r.get("notes", ""))]
    groups = []
    for decision in (dc.EXCLUDE, dc.REVIEW):
        rows = decisions[decisions["decision"] == decision]
        if len(rows):
            groups.append({"decision": decision, "count": len(rows), "more": max(0, len(rows) - MAX_SAMPLES),
                           "samples": rows.head(MAX_SAMPLES).to_dict("records")})
    cls, text, detail = headline(data, len(notes), decisions)
    files = {"decisions": file_names["sample_decisions.tsv"], "exclude_samples": file_names["exclude_samples.txt"],
             "exclude_variants": file_names["exclude_variants.txt"], "variants": file_names["flagged_variants.tsv"]}
    return templating.render("first_screen.html",
        headline={"cls": cls, "text": text, "detail": detail}, failed=failed, notes=notes, groups=groups,
        files=files, variants=variant_summary(variant_flags, n_excluded))
