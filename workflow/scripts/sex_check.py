"""The sex check of a genome-wide run (run by workflow/Snakefile; also a command, see main).

Per sample, against the sex of the .fam (column 5: 1 male, 2 female, anything else unknown):

- X (the .bim's X code, which leaves out the pseudo-autosomal parts coded XY) from X's own
  check: the inbreeding-style F = 1 - nHet / expHet (expHet the heterozygous calls expected from
  the cohort's allele frequencies, over the sample's calls) and the mean LRR;
- Y from lrr_summary over Y's split LRR matrix: the count, mean and median LRR;
- the sample's own LRR level: its mean LRR over the autosomes, from the exact sums of each
  autosome's check (sample_qc_sums), taken off X's and Y's LRR, so that a sample whose LRR sits
  low everywhere (DNA quality) is neither a loss of Y nor an X0.

The groups on each axis come from the cohort's own samples, per genotyping set (sex_fit.py): two
where they lie apart in absolute terms, else one group given its sex by where it lies; a sample
belongs to a group within K_SD spreads of its centre (LOY_K_SD below the men's Y). See README
"Sex check".
"""

import gzip
import math
import os
import sys

# The report's package sits at ../../report, in the source tree and installed alike.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "report"))
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from cireport import columns  # noqa: E402
from cireport.files import ENCODING, ERRORS, read_sample_info, shown  # noqa: E402
from sex_fit import K_SD, finite, fits_by_set, median  # noqa: E402

COLUMNS = columns.SEX_CHECK
CALLS = columns.SEX_CHECK_CALLS

# Loss of Y: below the male Y centre by more than this many robust SDs. Lower than K_SD, since a
# fraction of 20 % lowers Y's LRR by only log2(0.8) = -0.32 (about 4 SDs of a male cluster on
# the simulated arrays); 3.5 SDs leaves about 1 male in 4,000 below it by chance.
LOY_K_SD = 3.5
# Where the cohort has no women to place Y's absent level: a Y this far below the men's centre
# is absent (a loss in more than half the cells, in theory; women sit about 2 below).
Y_ABSENT_DROP = 1.0
# F needs this many calls with a defined expectation on X.
MIN_X_CALLS = 50
# Y is used when the median sample has at least this many Y values.
MIN_Y_VALUES = 10


def nearer(x, a, b):
    """Which of two groups x belongs to: 'a', 'b', or None when outside both (K_SD)."""
    za, zb = abs(a.z(x)), abs(b.z(x))
    in_a, in_b = za <= K_SD, zb <= K_SD
    if in_a and in_b:
        return "a" if za <= zb else "b"
    return "a" if in_a else "b" if in_b else None


def x_state(f, x_lrr, fit):
    """(state, why): copies of X, 'one', 'two', 'between' (fits neither group) or None (no X
    data), and why when it is 'between' or None. F decides (beyond either group's far side counts
    as that group); X's LRR (against the autosomes) must not clearly belong to the other group.
    Without F (too few calls), the X LRR alone."""
    lrr = fit["X_LRR"]  # (one-X group, two-X group), either None when not known
    has_lrr = lrr is not None and x_lrr is not None and not math.isnan(x_lrr)
    if f is not None and not math.isnan(f) and fit["F"]:
        two, one = fit["F"]
        if f <= two.centre:
            state = "two"
        elif f >= one.centre:
            state = "one"
        else:
            state = {"a": "two", "b": "one"}.get(nearer(f, two, one), "between")
        if state == "between":
            return state, f"X heterozygosity F {f:.3g} between two X ({two.centre:.3g}) and one X ({one.centre:.3g})"
    elif has_lrr and lrr[0] and lrr[1]:
        state = {"a": "one", "b": "two"}.get(nearer(x_lrr, lrr[0], lrr[1]), "between")
        return state, (f"X LRR {x_lrr:.3g} between one X ({lrr[0].centre:.3g}) and two X ({lrr[1].centre:.3g})"
                       if state == "between" else None)
    else:
        if f is None or math.isnan(f):
            return None, f"no X heterozygosity F (fewer than {MIN_X_CALLS} X calls, or X not checked)"
        return None, f"X heterozygosity tells neither sex in this cohort ({fit['F_how']})"
    if has_lrr:
        own, other = (lrr[0], lrr[1]) if state == "one" else (lrr[1], lrr[0])
        if other is not None and abs(other.z(x_lrr)) <= K_SD and (own is None or abs(own.z(x_lrr)) > K_SD):
            return "between", f"X LRR {x_lrr:.3g} of {'two X' if state == 'one' else 'one X'} against F {f:.3g}"
    return state, None


def y_state(y, fit):
    """'present', 'reduced' or 'absent', or None (no usable Y). Above the male centre counts as
    present, below the female centre as absent; between the two groups, from LOY_K_SD male SDs
    below the male centre down to K_SD female SDs above the female one: reduced. Without women
    to fit, absent from Y_ABSENT_DROP below the men."""
    if y is None or math.isnan(y) or not fit:
        return None
    female, male = fit
    if y >= male.centre - LOY_K_SD * male.sd:
        return "present"
    if y <= (male.centre - Y_ABSENT_DROP if female is None else female.centre + K_SD * female.sd):
        return "absent"
    return "reduced"


def loss_of_y_fraction(y, fit):
    """The fraction of cells without Y from the drop of Y's LRR below the male centre:
    LRR = log2(1 - f), so f = 1 - 2^(Y - centre), within [0, 1]."""
    male = fit[1] if fit else None
    if male is None or y is None or math.isnan(y):
        return math.nan
    return min(1.0, max(0.0, 1.0 - 2.0 ** (y - male.centre)))


def call(fam_sex, xs, ys):
    """(inferred_sex, call) from the .fam sex ('1', '2' or other), the X state and the Y state
    (None: no data, as where the .bim has no Y)."""
    male_rec, female_rec = fam_sex == "1", fam_sex == "2"
    if xs == "between" or (xs is None and ys is None) or (xs == "two" and ys == "reduced"):
        return "NA", "undetermined"
    if xs is None:
        # No X: Y alone tells a man from a woman, but nothing of the X.
        if ys == "absent":
            return "female", "concordant" if female_rec else "mismatch"
        if ys == "reduced":
            return "male", "loss_of_Y" if male_rec else "mismatch"
        return "male", "concordant" if male_rec else "mismatch"
    if xs == "two":
        if ys == "present":
            return "XXY", "XXY"
        return "female", "concordant" if female_rec else "mismatch"
    # One X.
    if ys == "absent":
        return ("male", "loss_of_Y") if male_rec else ("X0", "X0")
    if ys == "reduced":
        return "male", "loss_of_Y" if male_rec else "mismatch"
    return "male", "concordant" if male_rec else "mismatch"


def undetermined_note(xs, x_why, ys, y_fit, y_how):
    """Why a sample is undetermined (the table's note)."""
    if xs == "between":
        return x_why
    if xs == "two" and ys == "reduced":
        return "two X with a Y between the women's and the men's"
    y_why = "no Y LRR" if y_fit or y_how == "no values" else f"Y LRR: {y_how}"
    return f"{x_why}; {y_why}"


def classify(samples, use_y=True):
    """Adds inferred_sex, call, loss_of_Y_fraction and note to each sample (dicts with the
    COLUMNS' statistics as numbers, NaN where undefined; X_relLRR and Y_relLRR their LRR against
    the autosomes). Returns the fits by set and the cohort's."""
    if not use_y:
        for r in samples:
            r["Y_relLRR"] = math.nan
    fits, cohort = fits_by_set(samples)
    for r in samples:
        fit = fits[r["genotypingSet"]]
        xs, x_why = x_state(r["X_F"], r["X_relLRR"], fit)
        ys = y_state(r["Y_relLRR"], fit["Y"])
        r["inferred_sex"], r["call"] = call(r["fam_sex"], xs, ys)
        r["loss_of_Y_fraction"] = loss_of_y_fraction(r["Y_relLRR"], fit["Y"]) if r["call"] == "loss_of_Y" else math.nan
        r["note"] = undetermined_note(xs, x_why, ys, fit["Y"], fit["Y_how"]) if r["call"] == "undetermined" else "NA"
    return fits, cohort


# Reading and writing.

def read_table(path, opener=open):
    """Rows of a tab-separated table with a header, as dicts of text."""
    with opener(path, "rt", encoding=ENCODING, errors=ERRORS, newline="\n") as f:
        header = f.readline().rstrip("\n").split("\t")
        return [dict(zip(header, line.rstrip("\n").split("\t"))) for line in f]


def number(text):
    try:
        x = float(text)
    except (TypeError, ValueError):
        return math.nan
    return x


def samples_of(sample_info, fam):
    """The samples in the sample information file's order with their set and .fam sex."""
    header, rows = read_sample_info(sample_info)
    at = header.index("genotypingSet")
    sex = {}
    with open(fam, encoding=ENCODING, errors=ERRORS, newline="\n") as f:
        for line in f:
            w = line.split()
            if len(w) >= 5:
                sex[(w[0], w[1])] = w[4]
    return [{"FID": w[0], "IID": w[1], "genotypingSet": w[at], "fam_sex": sex.get((w[0], w[1]), "0")} for w in rows]


def add_x(samples, x_qc):
    by_id = {}
    if x_qc and os.path.exists(x_qc):
        by_id = {(r["FID"], r["IID"]): r for r in read_table(x_qc, gzip.open)}
    for s in samples:
        r = by_id.get((s["FID"], s["IID"]), {})
        n_called, n_het, exp = number(r.get("nCalled")), number(r.get("nHet")), number(r.get("expHet"))
        s.update(X_nCalled=n_called, X_nHet=n_het, X_expHet=exp, X_nLRR=number(r.get("nLRR")),
                 X_meanLRR=number(r.get("meanLRR")))
        s["X_F"] = 1 - n_het / exp if n_called >= MIN_X_CALLS and exp > 0 else math.nan


def add_y(samples, y_summary):
    by_id = {}
    if y_summary and os.path.exists(y_summary):
        by_id = {(r["FID"], r["IID"]): r for r in read_table(y_summary)}
    for s in samples:
        r = by_id.get((s["FID"], s["IID"]), {})
        s.update(Y_nLRR=number(r.get("nLRR")), Y_meanLRR=number(r.get("meanLRR")),
                 Y_medianLRR=number(r.get("medianLRR")))
    # Too few Y values to tell anything (or no Y): X alone.
    counts = finite([s["Y_nLRR"] for s in samples])
    return bool(counts) and median(counts) >= MIN_Y_VALUES


def add_level(samples, autosome_sums):
    """Each sample's mean LRR over the autosomes (autosomal_nLRR, autosomal_meanLRR) from the
    sums tables of their checks, and X's and Y's LRR against it (X_relLRR, Y_relLRR). The mean,
    not the median, since exact sums give it for free where a median would need another pass
    over every autosome's matrix: a level shift moves mean and median alike, and the gap between
    them (the skew of a sample's LRR) is much the same in every sample, which the cohort's groups
    absorb. Y keeps its median: a few of its hundreds of probes failing would move a mean.
    Without any sums table the LRR are taken as they are. Returns whether there was a level."""
    totals = {(s["FID"], s["IID"]): [0, 0.0] for s in samples}
    for path in autosome_sums:
        with gzip.open(path, "rt", encoding=ENCODING, errors=ERRORS, newline="\n") as f:
            header = f.readline().rstrip("\n").split("\t")
            at_n, at_sum = header.index("nLRR"), header.index("sumLRR")
            for line in f:
                w = line.rstrip("\n").split("\t")
                t = totals.get((w[0], w[1]))
                if t is not None:
                    t[0] += int(w[at_n])
                    t[1] += float(w[at_sum])
    for s in samples:
        n, total = totals[(s["FID"], s["IID"])]
        s["autosomal_nLRR"] = n if autosome_sums else math.nan
        s["autosomal_meanLRR"] = total / n if n > 0 else math.nan
        level = s["autosomal_meanLRR"] if autosome_sums else 0.0
        s["X_relLRR"], s["Y_relLRR"] = s["X_meanLRR"] - level, s["Y_medianLRR"] - level
    return bool(autosome_sums)


def text(x, column):
    if isinstance(x, str):
        return x
    if x is None or math.isnan(x):
        return "NA"
    if column in columns.COUNT_COLUMNS:
        return str(int(x))
    return "%g" % x


def write(samples, path):
    with open(path, "w", encoding=ENCODING, errors=ERRORS, newline="\n") as f:
        f.write("\t".join(COLUMNS) + "\n")
        for s in samples:
            f.write("\t".join(text(s[c], c) for c in COLUMNS) + "\n")


def describe(fits, cohort):
    lines = [f"cohort: X F {cohort['F_how']}, X LRR {cohort['X_LRR_how']}, Y LRR {cohort['Y_how']}"]

    def shown_group(groups, i):
        return str(groups[i]) if groups and groups[i] else "NA"

    for s, fit in fits.items():
        f, x, y = fit["F"], fit["X_LRR"], fit["Y"]
        lines.append(f"set {shown(s)}: X F two X {shown_group(f, 0)}, one X {shown_group(f, 1)}; "
                     f"X LRR one X {shown_group(x, 0)}, two X {shown_group(x, 1)}; "
                     f"Y LRR female {shown_group(y, 0)}, male {shown_group(y, 1)}")
        if x and x[0] and x[1] and x[0].n and x[1].n:
            # The array's LRR compression: one X against two is log2(1/2) = -1 in theory.
            lines.append(f"set {shown(s)}: LRR of one X against two: {x[0].centre - x[1].centre:.3f} (theory -1)")
    return lines


def run(sample_info, fam, x_qc, y_summary, out, autosome_sums=(), log=sys.stderr):
    samples = samples_of(sample_info, fam)
    add_x(samples, x_qc)
    use_y = add_y(samples, y_summary)
    if not add_level(samples, list(autosome_sums)):
        print("no autosome's sums table: X's and Y's LRR taken as they are, not against the sample's level", file=log)
    fits, cohort = classify(samples, use_y)
    write(samples, out)
    for line in describe(fits, cohort):
        print(line, file=log)
    counts = {c: sum(s["call"] == c for s in samples) for c in CALLS}
    print("calls: " + ", ".join(f"{c} {n}" for c, n in counts.items()), file=log)
    return samples


def passed(status):
    rows = read_table(status)
    # A check that passed with notes to read (attention) passed too.
    return bool(rows) and rows[0].get("status") in ("pass", "attention")


def main(sm):
    try:
        x_qc = sm.params.x_qc
        # X's table only from a check that passed (a failed one leaves none, or an unfinished one).
        for status in sm.input.x_status:
            if not passed(status):
                x_qc = None
        # The sums table each passed autosome's check wrote beside its status.
        sums = [status[: -len("status.tsv")] + "sample_qc_sums.txt.gz" for status in sm.input.get("autosomes", [])
                if passed(status)]
        with open(sm.log[0], "w") as log:
            run(sm.input.sample_info, sm.input.fam, x_qc, sm.params.y_summary, sm.output[0], sums, log)
    except (ValueError, OSError, EOFError) as e:
        sys.exit(f"ERROR: {shown(e)}")
    except KeyboardInterrupt:
        sys.exit(130)
    except Exception as e:  # noqa: BLE001 (a fault of ours: one line, not a traceback)
        sys.exit(f"ERROR: the sex check: unexpected {type(e).__name__}: {e}")


if "snakemake" in globals():
    main(snakemake)  # noqa: F821 (provided by Snakemake's script directive)
elif __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit("usage: sex_check.py SAMPLE_INFO FAM X_SAMPLE_QC.txt.gz|- Y_LRR_SUMMARY.tsv|- OUT.tsv "
                 "[AUTOSOME_SAMPLE_QC_SUMS.txt.gz ...]")
    run(*[None if a == "-" else a for a in sys.argv[1:6]], sys.argv[6:])
