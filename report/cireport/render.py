# Over 400 lines: one function per section of the one page, all drawing on the same Page.
"""Plots and the self-contained HTML page of the report."""

import base64
import copy
import datetime
import html
import io

import matplotlib

matplotlib.use("Agg")
# Names from the tables (sample IDs, genotyping sets) are plain text: a `$` in one is not mathtext.
matplotlib.rcParams["text.parse_math"] = False
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402
import numpy as np  # noqa: E402

from . import flags as fl  # noqa: E402
from . import sexcheck  # noqa: E402
from .files import shown  # noqa: E402
from .tables import format_value  # noqa: E402

# Above this many points a scatter becomes a hexbin: a genome's worth of variants stays readable
# and the page small.
HEXBIN_POINTS = 20000
# Rows of a list shown in the page; the TSV files beside it hold every row.
MAX_ROWS = 300
# Per-chromosome sample flags listed in the "Needs attention" box; the rest are in the list below.
MAX_ATTENTION = 20
CLASS_COLOURS = ["#1b9e77", "#d95f02", "#7570b3"]



def esc(text):
    """Text for the page: HTML-escaped, bytes that are not UTF-8 as \\xNN."""
    return html.escape(shown(text))


def _finite(values):
    values = np.asarray(values, dtype=float)
    return values[np.isfinite(values)]


class Page:
    def __init__(self, title):
        self.title = title
        self.parts = []
        self.sections = []

    def section(self, sid, title):
        self.sections.append((sid, title))
        if len(self.sections) > 1:
            self.parts.append("</section>")
        self.parts.append(f'<section id="{sid}"><h2>{esc(title)}</h2>')

    def add(self, text):
        self.parts.append(text)

    def para(self, text):
        self.parts.append(f"<p>{text}</p>")

    def figure(self, pid, fig, caption):
        buf = io.BytesIO()
        # Fixed margins: fitting them to the labels (tight_layout, bbox_inches="tight") measured
        # every text and was a third of the report's time.
        fig.subplots_adjust(left=0.1, right=0.97, bottom=0.18, top=0.9, wspace=0.35, hspace=0.55)
        fig.savefig(buf, format="png", dpi=80, pil_kwargs={"compress_level": 3})
        plt.close(fig)
        data = base64.b64encode(buf.getvalue()).decode("ascii")
        self.parts.append(f'<figure class="plot" id="plot-{pid}"><img alt="{esc(caption)}" '
                          f'src="data:image/png;base64,{data}"><figcaption>{esc(caption)}</figcaption></figure>')

    def table(self, tid, header, rows, total=None, note_file=None):
        out = [f'<table id="{tid}"><thead><tr>']
        out += [f"<th>{esc(str(h))}</th>" for h in header]
        out.append("</tr></thead><tbody>")
        for row in rows[:MAX_ROWS]:
            out.append("<tr>" + "".join(f"<td>{esc(str(v))}</td>" for v in row) + "</tr>")
        out.append("</tbody></table>")
        total = len(rows) if total is None else total
        if total > MAX_ROWS:
            where = f" (all in {esc(note_file)})" if note_file else ""
            out.append(f'<p class="note">First {MAX_ROWS} of {total} rows shown{where}.</p>')
        self.parts.append("".join(out))

    def html(self, subtitle):
        if self.sections:
            self.parts.append("</section>")
        nav = " ".join(f'<a href="#{sid}">{esc(t)}</a>' for sid, t in self.sections)
        return (
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<title>{esc(self.title)}</title><style>{CSS}</style></head><body>"
            f"<header><h1>{esc(self.title)}</h1><p class=\"sub\">{subtitle}</p><nav>{nav}</nav></header>"
            "<main>" + "\n".join(self.parts) + "</main></body></html>\n")


CSS = """
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0;color:#222;background:#f6f7f9}
header{background:#23395d;color:#fff;padding:14px 28px}
header h1{margin:0;font-size:24px}
header .sub{margin:4px 0 8px;opacity:.85;font-size:13px}
nav a{color:#cfe0ff;margin-right:16px;font-size:14px;text-decoration:none}
main{padding:8px 28px 40px}
section{background:#fff;border-radius:8px;box-shadow:0 1px 3px rgba(0,0,0,.12);margin:18px 0;padding:8px 20px 16px}
h2{font-size:20px;border-bottom:2px solid #e3e7ee;padding-bottom:6px}
h3{font-size:16px;margin:18px 0 6px}
table{border-collapse:collapse;font-size:13px;margin:6px 0}
th,td{border:1px solid #dde2ea;padding:3px 8px;text-align:left}
th{background:#eef2f7}
tbody tr:nth-child(even){background:#fafbfc}
figure.plot{display:inline-block;margin:6px 12px 6px 0;vertical-align:top}
figure.plot img{max-width:100%}
figcaption{font-size:12px;color:#555;max-width:560px}
.pass{color:#1a7f37;font-weight:bold}.fail{color:#c62828;font-weight:bold}.warn{color:#b26a00}
.cards{display:flex;flex-wrap:wrap;gap:12px;margin:8px 0}
.card{background:#eef2f7;border-radius:6px;padding:8px 14px;min-width:120px}
.card b{display:block;font-size:20px}
.card span{font-size:12px;color:#555}
ul.warnings{font-family:monospace;font-size:12px}
.note{font-size:12px;color:#666}
.attention{border-left:4px solid #b26a00;background:#fff6e5;padding:4px 12px;margin:8px 0}
code{background:#eef2f7;padding:0 3px}
header code{background:#3a5380;color:#fff}
"""


def _hist(ax, values, bins, label=None, color=None, log=False):
    values = _finite(values)
    if len(values):
        # One filled outline per histogram rather than a patch per bar, and no minor ticks on a
        # log axis: drawing them was most of the report's time.
        ax.hist(values, bins=bins, label=label, color=color, alpha=0.6 if label else 0.85, log=log,
                histtype="stepfilled")
    if log:
        ax.yaxis.set_minor_locator(matplotlib.ticker.NullLocator())
        # Plain numbers: the default labels are mathtext, which the page's text setting shows raw.
        ax.yaxis.set_major_formatter(matplotlib.ticker.LogFormatter())


def _threshold_line(ax, x, label):
    ax.axvline(x, color="#c62828", linestyle="--", linewidth=1)
    ax.text(x, ax.get_ylim()[1], " " + label, color="#c62828", fontsize=8, va="top")


def _card(value, label):
    return f'<div class="card"><b>{esc(str(value))}</b><span>{esc(label)}</span></div>'


def build(data, th, sample_flags, variant_flags, agreements, flag_files):
    kind = "genome" if data.genome else "run"
    page = Page("check_inputs QC report")
    subtitle = (f"{'Genome-wide workflow output' if data.genome else 'Run'}: <code>{esc(data.source)}</code>"
                f" &middot; generated {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}")
    # A table without rows has no plots or lists: the summary says so and its section is left out.
    view = copy.copy(data)
    view.tables = {name: df for name, df in data.tables.items() if len(df)}
    _summary(page, data, sample_flags, variant_flags)
    _samples(page, view, th, sample_flags, flag_files)
    _sample_intensity_qc(page, view, th)
    sexcheck.section(page, view)
    _intensity(page, view, th, variant_flags, flag_files)
    _agreement(page, view, th, agreements, flag_files)
    page.section("thresholds", "Thresholds")
    page.para("Flags use these thresholds; each is an option of <code>check_inputs_report</code>. "
              "Undefined statistics (<code>nan</code>, <code>-nan</code>, <code>NA</code>) never raise a flag.")
    page.table("thresholds-table", ["option", "value", "meaning"],
               [(o, format_value(v), m) for o, v, m in th.describe()])
    return page.html(subtitle), kind


def _attention(page, data, sample_flags):
    """What the report shows first: chromosomes whose summary has notes (misaligned intensity rows,
    another genome build, warnings far above the others') and samples flagged on one chromosome."""
    items = []
    for r in data.summary or []:
        if r.get("notes"):
            items.append(f'<li><b>chr{esc(r["chrom"])}</b> ({esc(r["status"])}): {esc(r["notes"])}</li>')
    per_chrom = sample_flags[sample_flags["chrom"] != fl.GENOME]
    for row in per_chrom.head(MAX_ATTENTION).itertuples(index=False):
        items.append(f"<li>sample <b>{esc(row.FID)} {esc(row.IID)}</b> on chr{esc(row.chrom)}: {esc(row.reason)} "
                     f"({esc(row.value)}, threshold {esc(row.threshold)})</li>")
    if len(per_chrom) > MAX_ATTENTION:
        items.append(f"<li>… {len(per_chrom) - MAX_ATTENTION} more samples flagged on one chromosome "
                     "(see the flagged samples)</li>")
    if items:
        page.add('<div id="attention" class="attention"><h3>Needs attention</h3><ul>' + "".join(items) + "</ul></div>")



    return 20


def _summary(page, data, sample_flags, variant_flags):
    page.section("summary", "Summary")
    _attention(page, data, sample_flags)
    cards = []
    ss = data.get("sample_stats")
    qc = data.get("sample_qc")
    snp = data.get("snp_stats")
    if ss is not None or qc is not None:
        cards.append(_card(len(ss if ss is not None else qc), "samples"))
    if snp is not None:
        key = ["chrom", "snpID"] if "chrom" in snp.columns else ["snpID"]
        cards.append(_card(len(fl.distinct(zip(*(snp[k] for k in key)))), "array variants"))
        cards.append(_card(len(fl.distinct(snp["genotypingSet"])), "genotyping sets"))
    if data.get("phased_stats") is not None:
        cards.append(_card(len(data.get("phased_stats")), "phased variants"))
    if data.get("imputed_stats") is not None:
        cards.append(_card(len(data.get("imputed_stats")), "imputed variants matched"))
    n_samples = len(fl.distinct(zip(sample_flags["FID"], sample_flags["IID"])))
    n_variants = len(fl.distinct(zip(variant_flags["chrom"], variant_flags["variant"])))
    cards.append(_card(n_samples, "flagged samples"))
    cards.append(_card(n_variants, "flagged variants"))
    page.add('<div class="cards">' + "".join(cards) + "</div>")

    if data.genome:
        if data.summary is not None:
            # Y, XY and MT are listed "not checked" by the workflow: not a failure.
            failed = [r["chrom"] for r in data.summary
                      if r["status"].strip().lower() not in ("pass", "not checked", "attention")]
            status = (f'<span class="fail">failed: chromosome{"s" if len(failed) > 1 else ""} {esc(", ".join(failed))}</span>'
                      if failed else '<span class="pass">every chromosome passed</span>')
            page.para(f"Workflow: {status} ({len(data.summary)} chromosomes).")
            page.table("chromosome-summary", ["chrom", "status", "exit status", "variants", "warnings", "error",
                                              "notes"],
                       [(r["chrom"], r["status"], r["exit"], r["variants"], r["warnings"], r["error"], r["notes"])
                        for r in data.summary])
        if data.logs:
            page.add("<h3>Warnings per chromosome</h3>")
            for chrom, log in data.logs:
                status_cls = "pass" if log.status == "passed" else "fail"
                items = "".join(f"<li>{esc(w)}</li>" for w in log.warnings)
                err = f"<li class=\"fail\">{esc(log.error)}</li>" if log.error else ""
                page.add(f'<details><summary>chr{esc(chrom)}: <span class="{status_cls}">{log.status}</span>, '
                         f"{len(log.warnings)} warnings</summary><ul class=\"warnings\">{err}{items}</ul></details>")
    for log in data.extra_logs:
        status_cls = {"passed": "pass", "failed": "fail"}.get(log.status, "warn")
        page.para(f'Console log <code>{esc(log.path)}</code>: run <span class="{status_cls}">{log.status}</span>'
                  + (f" with {len(log.warnings)} warning{'s' if len(log.warnings) != 1 else ''}" if log.warnings else "")
                  + ".")
        if log.error:
            page.add(f'<ul class="warnings"><li class="fail">{esc(log.error)}</li></ul>')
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
                  "alleles of array variants are not shown, and imputed variants stored with their alleles "
                  "the other way round are judged against the table's majority orientation.</span>")


def _samples(page, data, th, sample_flags, flag_files):
    ss = data.get("sample_stats")
    qc = data.get("sample_qc")
    if ss is None and qc is None:
        return
    page.section("samples", "Samples")
    if ss is not None:
        fig, axes = plt.subplots(1, 3, figsize=(12, 3))
        for ax, col in zip(axes, ("missLRR", "missTheta", "missGeno")):
            _hist(ax, ss[col], bins=40, color="#4c72b0", log=True)
            ax.set_xlabel(col)
            ax.set_ylabel("samples")
            _threshold_line(ax, th.max_miss, f"> {format_value(th.max_miss)}")
        page.figure("missingness", fig, "Per-sample fraction of missing LRR, theta and genotypes "
                    f"(log scale; flagged above {format_value(th.max_miss)}).")
    if qc is not None:
        fig, ax = plt.subplots(figsize=(5, 3.4))
        _hist(ax, qc["sdLRR"], bins=40, color="#55a868")
        ax.set_xlabel("sdLRR")
        ax.set_ylabel("samples")
        _threshold_line(ax, th.max_sd_lrr, f"> {format_value(th.max_sd_lrr)}")
        undefined = int(qc["sdLRR"].isna().sum())
        page.figure("sdlrr", fig, f"Standard deviation of LRR per sample (noisy arrays above "
                    f"{format_value(th.max_sd_lrr)}); {undefined} undefined not shown.")

        fig, ax = plt.subplots(figsize=(5.5, 4))
        x = qc["discordPhased"].to_numpy()
        y = qc["rImputed"].to_numpy()
        both = np.isfinite(x) & np.isfinite(y)
        flagged = both & ((x > th.max_discord_phased) | (y < th.min_r_imputed))
        ax.scatter(x[both & ~flagged], y[both & ~flagged], s=10, alpha=0.6, color="#4c72b0", label="samples")
        ax.scatter(x[flagged], y[flagged], s=24, color="#c62828", marker="D", label="flagged")
        for i in np.flatnonzero(flagged)[:20]:
            ax.annotate(shown(qc["IID"].iat[i]), (x[i], y[i]), fontsize=7, xytext=(3, 3), textcoords="offset points")
        ax.axvline(th.max_discord_phased, color="#c62828", linestyle="--", linewidth=1)
        ax.axhline(th.min_r_imputed, color="#c62828", linestyle="--", linewidth=1)
        ax.set_xlabel("discordPhased")
        ax.set_ylabel("rImputed")
        ax.legend(fontsize=8, loc="lower left")
        page.figure("swaps", fig, "Array against phased (discordance) and imputed (correlation) genotypes per sample: "
                    f"swapped or contaminated samples sit right of {format_value(th.max_discord_phased)} or below "
                    f"{format_value(th.min_r_imputed)}; {int(np.sum(~both))} samples with an undefined value not shown.")
        cols = ["sdLRR", "discordPhased", "rImputed", "meanAbsDiffImputed"]
        page.table("sample-qc-medians", ["statistic", "median", "samples with a value"],
                   [(c, format_value(float(np.median(_finite(qc[c])))) if len(_finite(qc[c])) else "NA",
                     len(_finite(qc[c]))) for c in cols])

    page.add("<h3>Flagged samples</h3>")
    if sample_flags.empty:
        page.para("No sample is flagged.")
        return
    merged = _flagged_sample_rows(sample_flags, ss, qc)
    header = ["FID", "IID", "reasons"] + [c for c in ("missLRR", "missTheta", "missGeno") if ss is not None] \
        + [c for c in ("sdLRR", "discordPhased", "rImputed") if qc is not None]
    page.table("flagged-samples", header, merged, note_file=flag_files[0])


def _sample_intensity_qc(page, data, th):
    """Histograms of the per-sample intensity QC columns with the limits that flag them."""
    qc = data.get("sample_qc")
    if qc is None or "contamination" not in qc.columns:
        return
    page.section("sample-intensity", "Sample intensity QC")
    called = qc["nCalled"].to_numpy(dtype=float)
    with np.errstate(invalid="ignore", divide="ignore"):
        het = np.where(called > 0, qc["nHet"].to_numpy(dtype=float) / called, np.nan)
    panels = [("contamination", qc["contamination"], [th.max_contamination]),
              ("sdBAFhet", qc["sdBAFhet"], None),
              ("lrrAutocorr", qc["lrrAutocorr"], None),
              ("nHet / nCalled", het, None)]
    fig, axes = plt.subplots(1, 4, figsize=(16, 3.2))
    for ax, (name, values, limits) in zip(axes, panels):
        _hist(ax, values, bins=50, color="#8172b2", log=True)
        ax.set_xlabel(name)
        ax.set_ylabel("samples")
        if limits is None:
            bounds = fl.cohort_limits(values, th.intensity_mad_k)
            if bounds is None:
                continue
            floor = {"sdBAFhet": th.min_sd_baf_het, "lrrAutocorr": th.min_lrr_autocorr}.get(name)
            limits = [max(bounds[1], floor)] if floor is not None else list(bounds)
        for x in limits:
            _threshold_line(ax, x, format_value(x))
    undefined = int(qc["contamination"].isna().sum())
    page.figure("sample-intensity", fig,
                f"Per-sample intensity QC (log scale): contamination flagged above "
                f"{format_value(th.max_contamination)}; sdBAFhet and lrrAutocorr above the cohort's median + "
                f"{format_value(th.intensity_mad_k)} MAD (at least {format_value(th.min_sd_baf_het)} and "
                f"{format_value(th.min_lrr_autocorr)}); heterozygosity outside median +- "
                f"{format_value(th.intensity_mad_k)} MAD. {undefined} samples without a contamination estimate.")
    cols = ["sdBAFhet", "contamination", "lrrAutocorr"]
    page.table("sample-intensity-medians", ["statistic", "median", "samples with a value"],
               [(c, format_value(float(np.median(_finite(qc[c])))) if len(_finite(qc[c])) else "NA",
                 len(_finite(qc[c]))) for c in cols])


def _flagged_sample_rows(sample_flags, ss, qc):
    """One row per flagged sample: its reasons and its values as the tables hold them."""
    wanted = set(zip(sample_flags["FID"], sample_flags["IID"]))
    values = {}
    for df, cols in ((ss, ("missLRR", "missTheta", "missGeno")), (qc, ("sdLRR", "discordPhased", "rImputed"))):
        if df is None:
            continue
        for i, key in enumerate(zip(df["FID"], df["IID"])):
            if key in wanted:
                values.setdefault(key, {}).update({c: format_value(df[c].iat[i], c) for c in cols})
    rows = []
    grouped = {}
    for fid, iid, chrom, reason in zip(sample_flags["FID"], sample_flags["IID"], sample_flags["chrom"],
                                       sample_flags["reason"]):
        grouped.setdefault((fid, iid), []).append(reason if chrom == fl.GENOME else f"chr{chrom}: {reason}")
    for (fid, iid), reasons in ((key, "; ".join(r)) for key, r in grouped.items()):
        v = values.get((fid, iid), {})
        row = [fid, iid, reasons]
        if ss is not None:
            row += [v.get(c, "") for c in ("missLRR", "missTheta", "missGeno")]
        if qc is not None:
            row += [v.get(c, "") for c in ("sdLRR", "discordPhased", "rImputed")]
        rows.append(row)
    return rows


def _intensity(page, data, th, variant_flags, flag_files):
    snp = data.get("snp_stats")
    if snp is None:
        return
    page.section("intensity", "Intensity clusters")
    sets = fl.distinct(snp["genotypingSet"])
    drawn = sets[:12]
    cols = min(3, len(drawn))
    rows = (len(drawn) + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(4.2 * cols, 2.9 * rows), squeeze=False)
    in_set = {s: (snp["genotypingSet"] == s).to_numpy() for s in sets}
    bins = np.linspace(0, 1, 51)
    for k, s in enumerate(drawn):
        ax = axes[k // cols][k % cols]
        for g in range(3):
            _hist(ax, snp[f"muTheta{g}"].to_numpy()[in_set[s]], bins=bins, label=f"genotype {g}",
                  color=CLASS_COLOURS[g])
        ax.set_title(f"genotyping set {shown(s)}", fontsize=10)
        ax.set_xlabel("cluster mean of theta (muTheta)")
        ax.set_ylabel("variants")
        ax.legend(fontsize=7)
    for k in range(len(drawn), rows * cols):
        axes[k // cols][k % cols].axis("off")
    more = f" (first 12 of {len(sets)} sets)" if len(sets) > 12 else ""
    page.figure("theta-clusters", fig, "Distribution of the theta cluster means per genotype class "
                f"(copies of the .bim first allele) in each genotyping set{more}.")

    fig, axes = plt.subplots(1, 2, figsize=(10, 3.2))
    for ax, col, limit in ((axes[0], "fracMissLRR", th.max_frac_miss), (axes[1], "fracLargeLRR", th.max_frac_large_lrr)):
        # Most fractions are near 0: the axis ends a little past the largest value or the threshold.
        top = min(1.0, max(float(np.max(_finite(snp[col]), initial=0.0)), 2 * limit) * 1.05)
        for s in drawn:
            _hist(ax, snp[col].to_numpy()[in_set[s]], bins=np.linspace(0, top, 41), label=shown(s), log=True)
    axes[0].set_xlabel("fracMissLRR")
    axes[1].set_xlabel("fracLargeLRR")
    for ax, limit in ((axes[0], th.max_frac_miss), (axes[1], th.max_frac_large_lrr)):
        ax.set_ylabel("variants")
        ax.legend(fontsize=7, title="set", title_fontsize=7)
        _threshold_line(ax, limit, f">= {format_value(limit)}")
    page.figure("lrr-fractions", fig, "Per variant and set: fraction of samples with missing LRR and with |LRR| > 2 (log scale).")

    counts = fl.class_test_counts(snp, th.min_class_n)
    table = []
    for s in sets:
        m = in_set[s]
        tested, out = counts[s]
        miss = snp["fracMissLRR"].to_numpy()[m]
        large = snp["fracLargeLRR"].to_numpy()[m]
        table.append((s, int(m.sum()), tested, out, format_value(out / tested) if tested else "NA",
                      int(np.sum(miss >= th.max_frac_miss)), int(np.sum(large >= th.max_frac_large_lrr))))
    page.table("cluster-summary", ["genotyping set", "variants", f"tested (classes >= {th.min_class_n})",
                                   "non-monotonic theta", "fraction non-monotonic",
                                   f"fracMissLRR >= {format_value(th.max_frac_miss)}",
                                   f"fracLargeLRR >= {format_value(th.max_frac_large_lrr)}"], table)

    page.add("<h3>Flagged variants (intensity)</h3>")
    rows = variant_flags[variant_flags["source"].str.contains("snp_stats", regex=False)]
    if rows.empty:
        page.para("No variant is flagged by its intensity clusters.")
    else:
        header = (["chrom"] if data.genome else []) + ["variant", "alleles", "genotyping set", "reason", "value", "threshold"]
        body = [([r.chrom] if data.genome else []) + [r.variant, r.alleles, r.genotypingSet, r.reason, r.value, r.threshold]
                for r in rows.itertuples()]
        page.table("flagged-intensity", header, body, note_file=flag_files[1])


def _af_plot(page, pid, df, res, label):
    af = df["AF"].to_numpy()
    other = df[res.other].to_numpy()
    ok = np.isfinite(af) & np.isfinite(other)
    fig, ax = plt.subplots(figsize=(5.2, 4.6))
    if ok.sum() > HEXBIN_POINTS:
        hb = ax.hexbin(af[ok], other[ok], gridsize=60, bins="log", cmap="Blues", extent=(0, 1, 0, 1), mincnt=1)
        fig.colorbar(hb, ax=ax, label="variants (log)", format=matplotlib.ticker.LogFormatter())
    else:
        ax.scatter(af[ok], other[ok], s=6, alpha=0.5, color="#4c72b0", label="variants", rasterized=True)
    amb = ok & res.ambiguous
    flip = ok & res.flipped
    # Markers of one line (drawn as one stamp) rather than a scatter: a genome has thousands.
    ax.plot(af[amb], other[amb], linestyle="none", marker="o", markersize=5, markerfacecolor="none",
            markeredgecolor="#ff9900", markeredgewidth=1,
            label=f"strand-ambiguous A/T, C/G ({int(amb.sum())})")
    ax.scatter(af[flip], other[flip], s=36, marker="x", color="#c62828", linewidths=1.5,
               label=f"flipped ({int(flip.sum())})")
    ax.plot([0, 1], [0, 1], color="#999", linewidth=0.8, linestyle=":")
    ax.plot([0, 1], [1, 0], color="#999", linewidth=0.8, linestyle=":")
    ax.set_xlim(0, 1)
    ax.set_ylim(0, 1)
    ax.set_xlabel("AF (array, .bim first allele)")
    ax.set_ylabel(res.other)
    ax.legend(fontsize=7, loc="upper left")
    page.figure(pid, fig, f"AF against {res.other} ({label}); dotted lines: equal and opposite (1 - AF) frequency.")


def _convention_text(res, table_name):
    """How the table's variants code their alleles against the .bim, per chromosome."""
    parts = []
    for chrom, counts in res.codings.items():
        where = f"chr{chrom}: " if chrom not in (None, "") else ""
        shown = ", ".join(f"{counts[c]} {c}" for c in fl.CODINGS if counts.get(c))
        parts.append(f"{where}{shown}")
    text = "; ".join(parts[:6]) + (f"; … ({len(parts)} chromosomes)" if len(parts) > 6 else "")
    source = "haplotype code 1 counts the allele each haps line names second" if res.name == "phased" else \
        "a dosage counts the BGEN file's first allele"
    extra = (f" Allele coding per variant from the alleles each file names ({source}; AF the .bim's first "
             f"allele): a variant coded the other way round (reversed) is expected at 1 - AF, and only a "
             f"frequency that contradicts its own variant's coding is a flip.")
    if res.codings and all(set(c) <= {fl.UNKNOWN} for c in res.codings.values()):
        extra += (" Here the alleles are unknown (no .bim" + (", or no phased_alleles table" if res.name == "phased"
                                                              else "") + "): no flips are decided.")
    return f"{esc(table_name)} allele coding: {esc(text)}.{esc(extra)}"


def _agreement(page, data, th, agreements, flag_files):
    ph = data.get("phased_stats")
    im = data.get("imputed_stats")
    if ph is None and im is None:
        return
    page.section("agreement", "Phased and imputed agreement")
    present = [(k, df) for k, df in (("phased", ph), ("imputed", im)) if df is not None]
    fig, axes = plt.subplots(1, len(present), figsize=(5 * len(present), 3.2), squeeze=False)
    captions = []
    for ax, (k, df) in zip(axes[0], present):
        r2 = df["r2"].to_numpy()
        _hist(ax, r2, bins=np.linspace(0, 1, 51), color="#8172b2", log=True)
        ax.set_xlabel(f"r2 ({k})")
        ax.set_ylabel("variants")
        _threshold_line(ax, th.min_r2, f"< {format_value(th.min_r2)}")
        captions.append(f"{k}: {int(np.sum(~np.isfinite(r2)))} undefined")
    page.figure("r2", fig, "r2 of array against phased and imputed genotypes (log scale); "
                + ", ".join(captions) + " (not shown, never low).")
    for k, df in present:
        res = agreements[k]
        _af_plot(page, f"af-{k}", df, res, "phased haplotypes" if k == "phased" else "imputed dosages")
    for k, df in present:
        page.para(_convention_text(agreements[k], f"{k.capitalize()} table"))

    page.add(f"<h3>Low-r2 variants (phased r2 &lt; {esc(format_value(th.min_r2))}; imputed r2 &lt; "
             f"{esc(format_value(th.min_r2_imputed))}, common only)</h3>")
    # Only the rows shown are formatted: a genome has tens of thousands of candidates.
    picked = []
    for n, (k, df) in enumerate(present):
        at = np.flatnonzero(agreements[k].low_r2)
        picked += zip(df["r2"].to_numpy()[at].tolist(), [n] * len(at), [k] * len(at), at.tolist())
    picked.sort(key=lambda p: (p[0], p[1], p[3]))
    frames = dict(present)
    if picked:
        header = ["source"] + (["chrom"] if data.genome else []) + ["variant", "alleles", "AF", "AFphased / AFimp", "r2"]
        body = [_agreement_row(data, frames[k], agreements[k], k, i) for _, _, k, i in picked[:MAX_ROWS]]
        page.table("low-r2", header, body, total=len(picked), note_file=flag_files[1])
    else:
        page.para("No variant has low r2.")

    page.add("<h3>Flipped and strand-ambiguous variants</h3>")
    # Flipped ones first (strand-ambiguous or not), then the strand-ambiguous ones, in table order.
    picked = []
    for flipped_first in (True, False):
        for k, df in present:
            res = agreements[k]
            mask = res.flipped if flipped_first else res.ambiguous & ~res.flipped
            picked += [(k, i) for i in np.flatnonzero(mask)]
    if picked:
        header = ["source"] + (["chrom"] if data.genome else []) + ["variant", "alleles", "flag", "AF",
                                                                     "AFphased / AFimp", "r2"]
        body = []
        for k, i in picked[:MAX_ROWS]:
            res = agreements[k]
            what = " and ".join(w for w, on in (("flipped", res.flipped[i]),
                                                ("strand-ambiguous", res.ambiguous[i])) if on)
            row = _agreement_row(data, frames[k], res, k, i)
            body.append(row[:-3] + [what] + row[-3:])
        page.table("flipped-ambiguous", header, body, total=len(picked), note_file=flag_files[1])
    else:
        page.para("No flipped or strand-ambiguous variant.")


def _agreement_row(data, df, res, kind, i):
    """source, (chrom,) variant, alleles, AF, the other frequency and r2 of row i of a table."""
    a = res.alleles[i]
    # The columns as arrays once per table: a pandas lookup per cell was slow.
    cols = getattr(res, "arrays", None)
    if cols is None:
        names = (["chrom"] if "chrom" in df.columns else []) + ["snpID" if kind == "phased" else "snp", "AF",
                                                                 res.other, "r2"]
        cols = res.arrays = {n: df[n].to_numpy() for n in names}
    id_col = "snpID" if kind == "phased" else "snp"
    return ([kind] + ([cols["chrom"][i]] if data.genome else []) +
            [cols[id_col][i], f"{a[0]}/{a[1]}" if a else "NA", format_value(float(cols["AF"][i])),
             format_value(float(cols[res.other][i])), format_value(float(cols["r2"][i]))])
