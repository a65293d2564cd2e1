"""The per-sample flags of the intensity QC and of each chromosome's agreement with the phased
and imputed data (flags.flag_samples gathers them with the genome-wide ones)."""

import numpy as np

from . import precision
from .tables import format_value


def flag_chromosome(chrom, qc, th):
    """A sample swapped (or mixed up) in one chromosome's phased or imputed files: its discordance
    or correlation on that chromosome far from the cohort's there, by more than its own standard
    error on the sample's count of variants (precision.py)."""
    rows = []
    for column, count, sign, bound, reason in (
            ("discordPhased", "nPhased", 1, th.min_chrom_discord_phased,
             "array vs phased discordance on this chromosome (swap?)"),
            ("rImputed", "nImputed", -1, th.max_chrom_r_imputed,
             "array vs imputed correlation low on this chromosome (swap?)")):
        if column not in qc.columns:
            continue
        v = qc[column].to_numpy(dtype=float)
        limits = cohort_limits(v, th.chrom_mad_k)
        if limits is None:
            continue
        n = qc[count].to_numpy(dtype=float) if count in qc.columns else None
        if sign > 0:
            limit = max(limits[1], bound)
            se = precision.binomial_se(limit, n, len(v))
            mask = precision.above_by_se(v, limit, se)
            texts = [f"> {format_value(limit)}" + (f" + SE {format_value(e)}" if n is not None else "") for e in se]
        else:
            limit = min(limits[0], bound)
            below = precision.correlation_bound(limit, n, len(v))
            mask = precision.above_by_se(-v, -below, None)
            texts = [f"< {format_value(b)}" + (f" ({format_value(limit)} less 1 SE)" if n is not None else "")
                     for b in below]
        for i in np.flatnonzero(mask):
            rows.append((qc["FID"].iat[i], qc["IID"].iat[i], chrom, reason, format_value(v[i]), texts[i]))
    return rows


def cohort_limits(values, k):
    """median - k MAD and median + k MAD over the defined values, the MAD scaled to an SD of normal
    data (x 1.4826); None when no value is defined."""
    v = np.asarray(values, dtype=float)
    v = v[np.isfinite(v)]
    if not len(v):
        return None
    med = float(np.median(v))
    mad = 1.4826 * float(np.median(np.abs(v - med)))
    return med - k * mad, med + k * mad


def flag_intensity(sample_qc, th):
    """Flags from the intensity columns (a table without them gives none): contamination above a
    fixed limit; a noisy BAF or a wavy LRR above the cohort's median + k MAD and a floor; a
    heterozygosity outside the cohort's median +- k MAD. Cohort-relative limits travel between
    arrays; the floors keep a very uniform cohort from flagging its ordinary samples."""
    rows = []

    def add(column, mask, reason, threshold):
        for fid, iid, v in zip(sample_qc["FID"][mask], sample_qc["IID"][mask], sample_qc[column][mask]):
            rows.append((fid, iid, reason, format_value(v, column), threshold))

    cols = sample_qc.columns
    if "contamination" in cols:
        # Beyond the limit by more than its standard error where the table has it (the workflow's).
        c = sample_qc["contamination"].to_numpy(dtype=float)
        se = sample_qc["contaminationSE"].to_numpy(dtype=float) if "contaminationSE" in cols else None
        for i in np.flatnonzero(precision.above_by_se(c, th.max_contamination, se)):
            text = f"> {format_value(th.max_contamination)}"
            if se is not None and se[i] == se[i]:
                text += f" + SE {format_value(se[i])}"
            rows.append((sample_qc["FID"].iat[i], sample_qc["IID"].iat[i], "DNA contamination",
                         format_value(c[i], "contamination"), text))
    for column, floor, reason in (("sdBAFhet", th.min_sd_baf_het, "noisy BAF (high sdBAFhet)"),
                                  ("lrrAutocorr", th.min_lrr_autocorr, "LRR waves (high lrrAutocorr)")):
        if column not in cols:
            continue
        v = sample_qc[column].to_numpy()
        limits = cohort_limits(v, th.intensity_mad_k)
        if limits is None:
            continue
        limit = max(limits[1], floor)
        add(column, precision.above_by_se(v, limit, None), reason, f"> {format_value(limit)}")
    if "nHet" in cols and "nCalled" in cols:
        called = sample_qc["nCalled"].to_numpy(dtype=float)
        with np.errstate(invalid="ignore", divide="ignore"):
            het = np.where(called > 0, sample_qc["nHet"].to_numpy(dtype=float) / called, np.nan)
        limits = cohort_limits(het, th.intensity_mad_k)
        if limits is not None:
            lo, hi = limits
            mask = precision.above_by_se(het, hi, None) | precision.above_by_se(-het, -lo, None)
            for fid, iid, h in zip(sample_qc["FID"][mask], sample_qc["IID"][mask], het[mask]):
                rows.append((fid, iid, "heterozygosity outside the cohort's", format_value(h),
                             f"outside {format_value(lo)} .. {format_value(hi)}"))
    return rows
