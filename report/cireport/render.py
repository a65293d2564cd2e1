"""The self-contained HTML page of the report: its sections in order."""

import copy
import datetime

from . import decisions as dc
from . import firstscreen, samples_view, sexcheck, variants_view
from . import flags as fl
from .page import Page, card, esc
from .tables import format_value


def build(data, th, sample_flags, variant_flags, agreements, file_names, decisions, n_excluded, more_options=()):
    """The page's HTML; file_names: the names of the files written beside it (exports.OUTPUTS)."""
    page = Page("check_inputs QC report")
    subtitle = (f"{'Genome-wide workflow output' if data.genome else 'Run'}: <code>{esc(data.source)}</code>"
                f" &middot; generated {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}")
    # A table without rows has no plots or lists: the summary says so and its section is left out.
    view = copy.copy(data)
    view.tables = {name: df for name, df in data.tables.items() if len(df)}
    flag_files = (file_names["flagged_samples.tsv"], file_names["flagged_variants.tsv"])
    page.section("summary", "Summary")
    page.add(firstscreen.render(data, decisions, file_names, variant_flags, n_excluded))
    _summary(page, data, sample_flags, variant_flags, decisions)
    samples_view.samples(page, view, th, sample_flags, flag_files)
    samples_view.sample_intensity_qc(page, view, th)
    sexcheck.section(page, view)
    variants_view.intensity(page, view, th, variant_flags, flag_files)
    variants_view.agreement(page, view, th, agreements, flag_files)
    page.section("thresholds", "Thresholds")
    page.para("Flags use these thresholds; each is an option of <code>check_inputs_report</code>. "
              "Undefined statistics (<code>nan</code>, <code>-nan</code>, <code>NA</code>) never raise a flag.")
    page.table("thresholds-table", ["option", "value", "meaning"],
               [(o, format_value(v), m) for o, v, m in [*th.describe(), *more_options]])
    page.add("<h3>Decisions</h3>" + "".join(f"<p>{esc(p)}</p>" for p in dc.__doc__.split("\n\n")[1:]))
    return page.html(subtitle)


def _summary(page, data, sample_flags, variant_flags, decisions):
    """The tiles, each saying what it counts, then the chromosomes or the run's console log."""
    where = " (chromosomes that passed)" if data.genome else ""
    cards = []
    ss = data.get("sample_stats")
    qc = data.get("sample_qc")
    snp = data.get("snp_stats")
    if ss is not None or qc is not None:
        cards.append(card(len(ss if ss is not None else qc), "samples in the per-sample tables"))
    if snp is not None:
        key = ["chrom", "snpID"] if "chrom" in snp.columns else ["snpID"]
        cards.append(card(len(fl.distinct(zip(*(snp[k] for k in key)))), "array variants" + where))
        cards.append(card(len(fl.distinct(snp["genotypingSet"])), "genotyping sets"))
    if data.get("phased_stats") is not None:
        cards.append(card(len(data.get("phased_stats")), "array variants in the phased data" + where))
    if data.get("imputed_stats") is not None:
        cards.append(card(len(data.get("imputed_stats")), "array variants matched in the imputed data" + where))
    n_variants = len(fl.distinct(zip(variant_flags["chrom"], variant_flags["variant"])))
    n_ex = int((decisions["decision"] == dc.EXCLUDE).sum())
    cards.append(card(len(decisions), "samples flagged (any reason)"))
    cards.append(card(n_ex, "samples to exclude"))
    cards.append(card(n_variants, "variants flagged (any reason)"))
    page.add('<div class="cards">' + "".join(cards) + "</div>")

    if data.genome:
        if data.summary is not None:
            passed = sum(r["status"].strip().lower() in firstscreen.PASSED for r in data.summary)
            page.para(f"Chromosomes: {passed} of {len(data.summary)} passed or not checked (summary.tsv); "
                      "the merged tables, and the counts above, cover those that passed.")
            # The whole ERROR of a chromosome, from its log (the summary keeps its first line).
            errors = {f["chrom"]: f["error"] for f in firstscreen.failed_chromosomes(data)}
            page.table("chromosome-summary", ["chrom", "status", "exit status", "variants", "warnings", "error",
                                              "notes"],
                       [(r["chrom"], r["status"], r["exit"], r["variants"], r["warnings"], errors.get(r["chrom"], r["error"]),
                         r["notes"])
                        for r in data.summary])
        if data.logs:
            page.add("<h3>Warnings per chromosome</h3>")
            for chrom, log in data.logs:
                status_cls = "pass" if log.status == "passed" else "fail"
                items = "".join(f"<li>{esc(w)}</li>" for w in log.warnings)
                err = f"<li class=\"fail\"><pre class=\"error\">{esc(log.error)}</pre></li>" if log.error else ""
                page.add(f'<details><summary>chr{esc(chrom)}: <span class="{status_cls}">{log.status}</span>, '
                         f"{len(log.warnings)} warnings</summary><ul class=\"warnings\">{err}{items}</ul></details>")
    for log in data.extra_logs:
        status_cls = {"passed": "pass", "failed": "fail"}.get(log.status, "warn")
        page.para(f'Console log <code>{esc(log.path)}</code>: run <span class="{status_cls}">{log.status}</span>'
                  + (f" with {len(log.warnings)} warning{'s' if len(log.warnings) != 1 else ''}" if log.warnings else "")
                  + ".")
        if log.error:
            page.add(f'<ul class="warnings"><li class="fail"><pre class="error">{esc(log.error)}</pre></li></ul>')
        if log.warnings:
            page.add('<ul class="warnings">' + "".join(f"<li>{esc(w)}</li>" for w in log.warnings) + "</ul>")
    if not data.genome and not data.extra_logs:
        page.para('<span class="note">No console log given (<code>--log FILE</code>): run status and warnings not shown.</span>')
    present = ", ".join(f"<code>{esc(p)}</code>" for p in data.table_paths.values())
    page.para(f'<span class="note">Tables read: {present or "none"}.</span>')
    no_rows = [(name, df) for name, df in data.tables.items() if len(df) == 0]
    if no_rows:
        texts = [f"<code>{esc(data.table_paths[name])}</code> is "
                 + ("empty (not even a header)" if df.attrs.get("empty_file") else "a header without rows")
                 for name, df in no_rows]
        page.para('<span class="warn">' + "; ".join(texts) + ": nothing of "
                  + ("it" if len(no_rows) == 1 else "them") + " is shown.</span>")
    if data.bim is None:
        page.para('<span class="note">No .bim file known (<code>--bim</code>, or the one named in the log): '
                  "alleles of array variants are not shown, and no allele flips are decided (a variant's coding "
                  "needs the alleles both files name).</span>")

