"""The report's part of the workflow's sex check (genome.sex_check.tsv): the table read, its
non-concordant samples as sample flags, and a section with the classic scatter and the list."""

import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from . import columns  # noqa: E402
from .files import shown  # noqa: E402
from .tables import format_value, read_table  # noqa: E402

TABLE = "sex_check"
FILE = "genome.sex_check.tsv"

# What each call means, for the flag's reason and the page.
REASONS = {
    "mismatch": "recorded sex disagrees with X and Y (mix-up or mislabel?)",
    "XXY": "two X with a Y (XXY)",
    "X0": "one X without Y (X0)",
    "loss_of_Y": "mosaic loss of Y",
    "undetermined": "sex chromosomes fit neither sex",
}
SEX_COLOURS = {"1": ("#1f77b4", "male (1)"), "2": ("#d62728", "female (2)")}
OTHER_SEX = ("#7f7f7f", "unknown (other)")
MAX_LABELS = 40


def load(data, directory):
    """Adds the workflow's sex check table to the report's data, when the directory has one."""
    path = os.path.join(directory, FILE)
    if os.path.exists(path):
        data.tables[TABLE] = read_table(path, columns.SEX_CHECK)
        data.table_paths[TABLE] = path


def non_concordant(df):
    return df[df["call"] != "concordant"]


def chrom_of(row):
    """The chromosome that tells the call: Y for a loss of Y, X otherwise (X's heterozygosity
    decides a mismatch, XXY and X0); Y for an undetermined sample whose X is clear."""
    if row["call"] == "loss_of_Y":
        return "Y"
    if row["call"] == "undetermined" and row["inferred_sex"] == "NA" and not np.isnan(row["X_F"]):
        return "X" if 0.2 < row["X_F"] < 0.8 else "Y"
    return "X"


def value_of(row):
    if row["call"] == "loss_of_Y":
        return f"fraction {format_value(row['loss_of_Y_fraction'])}, Y LRR {format_value(row['Y_medianLRR'])}"
    value = (f".fam sex {row['fam_sex']}, inferred {row['inferred_sex']}, X F {format_value(row['X_F'])}, "
             f"Y LRR {format_value(row['Y_medianLRR'])}")
    return value + (f" ({row['note']})" if row["call"] == "undetermined" and row["note"] != "NA" else "")


def add_flags(sample_flags, df):
    """The sample flags with one row per non-concordant sample of the sex check; a `chrom`
    column, where the flag list has one, names X or Y."""
    if df is None or df.empty:
        return sample_flags
    rows = []
    for _, r in non_concordant(df).iterrows():
        row = {"FID": r["FID"], "IID": r["IID"], "reason": f"sex check: {r['call']}: {REASONS[r['call']]}",
               "value": value_of(r), "threshold": "concordant (cohort's own sex clusters)"}
        if "chrom" in sample_flags.columns:
            row["chrom"] = chrom_of(r)
        rows.append(row)
    if not rows:
        return sample_flags
    extra = pd.DataFrame(rows, columns=list(sample_flags.columns))
    return pd.concat([sample_flags, extra], ignore_index=True) if len(sample_flags) else extra


def section(page, data):
    df = data.get(TABLE)
    if df is None:
        return
    page.section("sex-check", "Sex check")
    counts = df["call"].value_counts()
    page.para("Recorded (.fam) sex against X heterozygosity (F = 1 - observed / expected heterozygous calls "
              "on X outside its pseudo-autosomal parts) and the LRR of X and Y against the sample's own mean LRR "
              "over the autosomes, per genotyping set against the cohort's own clusters (workflow output "
              "<code>genome.sex_check.tsv</code>). Calls: "
              + ", ".join(f"{c} {int(counts.get(c, 0))}" for c in columns.SEX_CHECK_CALLS) + ".")
    f = df["X_F"].to_numpy(dtype=float)
    has_y = np.isfinite(df["Y_medianLRR"].to_numpy(dtype=float)).any()
    y = df["Y_medianLRR" if has_y else "X_meanLRR"].to_numpy(dtype=float)
    # As the check judges them: against the sample's autosomal level, where there is one.
    level = df["autosomal_meanLRR"].to_numpy(dtype=float)
    relative = np.isfinite(level).any()
    if relative:
        y = y - level
    shown_points = np.isfinite(f) & np.isfinite(y)
    odd = (df["call"] != "concordant").to_numpy()
    sex = df["fam_sex"].to_numpy()
    fig, ax = plt.subplots(figsize=(6.5, 4.6))
    known = np.isin(sex, list(SEX_COLOURS))
    for key, (colour, label) in list(SEX_COLOURS.items()) + [(None, OTHER_SEX)]:
        of_sex = (sex == key) if key else ~known
        for mask, marker, size, suffix in ((~odd, "o", 10, ""), (odd, "D", 30, ", not concordant")):
            m = shown_points & of_sex & mask
            if m.any():
                ax.scatter(f[m], y[m], s=size, marker=marker, color=colour, alpha=0.9 if marker == "D" else 0.5,
                           edgecolors="black" if marker == "D" else "none", linewidths=0.5,
                           label=label + suffix)
    for i in np.flatnonzero(shown_points & odd)[:MAX_LABELS]:
        ax.annotate(f"{shown(df['IID'].iat[i])} ({df['call'].iat[i]})", (f[i], y[i]), fontsize=7,
                    xytext=(3, 3), textcoords="offset points")
    ax.set_xlabel("X heterozygosity F (0: two X, 1: one X)")
    ax.set_ylabel(("median Y LRR" if has_y else "mean X LRR") + (" - autosomal mean LRR" if relative else ""))
    ax.legend(fontsize=7, loc="best")
    page.figure("sex-check", fig, "X heterozygosity F against " + ("Y's median LRR" if has_y else
                "X's mean LRR (the .bim has no Y)") + (" less the sample's autosomal mean LRR" if relative else "")
                + ", coloured by the .fam sex; samples whose call is not "
                f"concordant drawn as diamonds and labelled (the first {MAX_LABELS}); "
                f"{int(np.sum(~shown_points))} samples with an undefined value not shown.")
    odd_rows = non_concordant(df)
    page.add("<h3>Samples whose sex is not concordant</h3>")
    if odd_rows.empty:
        page.para("Every sample's sex chromosomes agree with its recorded sex.")
        return
    cols = ["FID", "IID", "fam_sex", "inferred_sex", "call", "genotypingSet", "X_F", "X_meanLRR",
            "Y_medianLRR", "autosomal_meanLRR", "loss_of_Y_fraction", "note"]
    page.table("sex-check-list", cols + ["meaning"],
               [[format_value(r[c], c) for c in cols] + [REASONS[r["call"]]] for _, r in odd_rows.iterrows()])
