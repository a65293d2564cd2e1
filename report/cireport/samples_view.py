"""The page's sections on samples: missingness, LRR and agreement per sample, the intensity QC
and the flagged samples."""

import matplotlib

matplotlib.use("Agg")
# Names from the tables (sample IDs, genotyping sets) are plain text: a `$` in one is not mathtext.
matplotlib.rcParams["text.parse_math"] = False
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402
import numpy as np  # noqa: E402

from . import flags as fl  # noqa: E402
from .files import shown  # noqa: E402
from .page import finite, hist, threshold_line  # noqa: E402
from .tables import format_value  # noqa: E402


def samples(page, data, th, sample_flags, flag_files):
    ss = data.get("sample_stats")
    qc = data.get("sample_qc")
    if ss is None and qc is None:
        return
    page.section("samples", "Samples")
    if ss is not None:
        fig, axes = plt.subplots(1, 3, figsize=(12, 3))
        for ax, col in zip(axes, ("missLRR", "missTheta", "missGeno")):
            hist(ax, ss[col], bins=40, color="#4c72b0", log=True)
            ax.set_xlabel(col)
            ax.set_ylabel("samples")
            threshold_line(ax, th.max_miss, f"> {format_value(th.max_miss)}")
        page.figure("missingness", fig, "Per-sample fraction of missing LRR, theta and genotypes "
                    f"(log scale; flagged above {format_value(th.max_miss)}).")
    if qc is not None:
        fig, ax = plt.subplots(figsize=(5, 3.4))
        hist(ax, qc["sdLRR"], bins=40, color="#55a868")
        ax.set_xlabel("sdLRR")
        ax.set_ylabel("samples")
        threshold_line(ax, th.max_sd_lrr, f"> {format_value(th.max_sd_lrr)}")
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
                   [(c, format_value(float(np.median(finite(qc[c])))) if len(finite(qc[c])) else "NA",
                     len(finite(qc[c]))) for c in cols])

    page.add("<h3>Flagged samples</h3>")
    if sample_flags.empty:
        page.para("No sample is flagged.")
        return
    merged = _flagged_sample_rows(sample_flags, ss, qc)
    header = ["FID", "IID", "reasons"] + [c for c in ("missLRR", "missTheta", "missGeno") if ss is not None] \
        + [c for c in ("sdLRR", "discordPhased", "rImputed") if qc is not None]
    page.table("flagged-samples", header, merged, note_file=flag_files[0])


def sample_intensity_qc(page, data, th):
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
        hist(ax, values, bins=50, color="#8172b2", log=True)
        ax.set_xlabel(name)
        ax.set_ylabel("samples")
        if limits is None:
            bounds = fl.cohort_limits(values, th.intensity_mad_k)
            if bounds is None:
                continue
            floor = {"sdBAFhet": th.min_sd_baf_het, "lrrAutocorr": th.min_lrr_autocorr}.get(name)
            limits = [max(bounds[1], floor)] if floor is not None else list(bounds)
        for x in limits:
            threshold_line(ax, x, format_value(x))
    undefined = int(qc["contamination"].isna().sum())
    page.figure("sample-intensity", fig,
                f"Per-sample intensity QC (log scale): contamination flagged above "
                f"{format_value(th.max_contamination)}; sdBAFhet and lrrAutocorr above the cohort's median + "
                f"{format_value(th.intensity_mad_k)} MAD (at least {format_value(th.min_sd_baf_het)} and "
                f"{format_value(th.min_lrr_autocorr)}); heterozygosity outside median +- "
                f"{format_value(th.intensity_mad_k)} MAD. {undefined} samples without a contamination estimate.")
    cols = ["sdBAFhet", "contamination", "lrrAutocorr"]
    page.table("sample-intensity-medians", ["statistic", "median", "samples with a value"],
               [(c, format_value(float(np.median(finite(qc[c])))) if len(finite(qc[c])) else "NA",
                 len(finite(qc[c]))) for c in cols])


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
