"""The page's sections on variants: intensity clusters, and agreement with the phased and
imputed data."""

import matplotlib

matplotlib.use("Agg")
# Names from the tables (sample IDs, genotyping sets) are plain text: a `$` in one is not mathtext.
matplotlib.rcParams["text.parse_math"] = False
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402
import numpy as np  # noqa: E402

from . import flags as fl  # noqa: E402
from .files import shown  # noqa: E402
from .page import CLASS_COLOURS, HEXBIN_POINTS, MAX_ROWS, esc, finite, hist, threshold_line  # noqa: E402
from .tables import format_value  # noqa: E402


def intensity(page, data, th, variant_flags, flag_files):
    snp = data.get("snp_stats")
    if snp is None:
        return
    page.section("intensity", "Intensity clusters")
    sets, codes = fl.set_index(snp["genotypingSet"].to_numpy())
    drawn = sets[:12]
    cols = min(3, len(drawn))
    rows = (len(drawn) + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(4.2 * cols, 2.9 * rows), squeeze=False)
    # Masks for the drawn sets alone; the table's counts come from one grouped pass.
    in_set = {s: codes == k for k, s in enumerate(drawn)}
    bins = np.linspace(0, 1, 51)
    for k, s in enumerate(drawn):
        ax = axes[k // cols][k % cols]
        for g in range(3):
            hist(ax, snp[f"muTheta{g}"].to_numpy()[in_set[s]], bins=bins, label=f"genotype {g}",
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
        top = min(1.0, max(float(np.max(finite(snp[col]), initial=0.0)), 2 * limit) * 1.05)
        for s in drawn:
            hist(ax, snp[col].to_numpy()[in_set[s]], bins=np.linspace(0, top, 41), label=shown(s), log=True)
    axes[0].set_xlabel("fracMissLRR")
    axes[1].set_xlabel("fracLargeLRR")
    for ax, limit in ((axes[0], th.max_frac_miss), (axes[1], th.max_frac_large_lrr)):
        ax.set_ylabel("variants")
        ax.legend(fontsize=7, title="set", title_fontsize=7)
        threshold_line(ax, limit, f">= {format_value(limit)}")
    page.figure("lrr-fractions", fig, "Per variant and set: fraction of samples with missing LRR and with |LRR| > 2 (log scale).")

    counts = fl.class_test_counts(snp, th.min_class_n)
    table = []
    with np.errstate(invalid="ignore"):
        miss = fl.count_by_set(codes, snp["fracMissLRR"].to_numpy() >= th.max_frac_miss, len(sets))
        large = fl.count_by_set(codes, snp["fracLargeLRR"].to_numpy() >= th.max_frac_large_lrr, len(sets))
    variants = np.bincount(codes, minlength=len(sets))
    for k, s in enumerate(sets):
        tested, out = counts[s]
        table.append((s, int(variants[k]), tested, out, format_value(out / tested) if tested else "NA",
                      int(miss[k]), int(large[k])))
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


def agreement(page, data, th, agreements, flag_files):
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
        hist(ax, r2, bins=np.linspace(0, 1, 51), color="#8172b2", log=True)
        ax.set_xlabel(f"r2 ({k})")
        ax.set_ylabel("variants")
        # Each source its own threshold: imputed variants are flagged far lower than phased ones.
        limit = th.min_r2 if k == "phased" else th.min_r2_imputed
        threshold_line(ax, limit, f"< {format_value(limit)}")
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
        # Strand-ambiguous variants are no flag on their own: only the flipped ones are in the list.
        page.table("flipped-ambiguous", header, body, total=len(picked),
                   where=f"the flipped ones in {flag_files[1]}; every variant, strand-ambiguous or not, with its "
                         "frequencies in the phased_stats and imputed_stats tables read")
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
