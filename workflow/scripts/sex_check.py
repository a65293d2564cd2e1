"""The sex check of a genome-wide run (run by workflow/Snakefile; also a command, see main).

Per sample, against the sex of the .fam (column 5: 1 male, 2 female, anything else unknown):

- X (the .bim's X code, which leaves out the pseudo-autosomal parts coded XY) from X's own
  check: the inbreeding-style F = 1 - nHet / expHet (expHet the heterozygous calls expected from
  the cohort's allele frequencies, over the sample's calls) and the mean LRR;
- Y from lrr_summary over Y's split LRR matrix: the count, mean and median LRR.

Thresholds come from the cohort's own clusters, per genotyping set (fit_two_clusters): the
samples split in two where the within-group sum of squares is least, each group's median and
robust SD (1.4826 MAD) give its centre and spread, and a sample belongs to a group within
K_SD spreads of its centre (LOY_K_SD below the male Y centre). A set whose groups are too small
or not clearly apart takes the fit of the whole cohort; see README "Sex check".
"""

import gzip
import math
import os
import sys

# The report's package sits at ../../report, in the source tree and installed alike.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "report"))
from cireport import columns  # noqa: E402
from cireport.files import ENCODING, ERRORS, shown  # noqa: E402

COLUMNS = columns.SEX_CHECK
CALLS = columns.SEX_CHECK_CALLS

# A sample lies in a group within K_SD robust SDs of its centre: the groups (one X or two, Y
# or none) lie many SDs apart (8 to 20 for F, about 20 for Y), so 5 leaves the ordinary spread of a group inside it and
# puts what lies between (partial losses, mixtures) outside both.
K_SD = 5.0
# Loss of Y: below the male Y centre by more than this many robust SDs. Lower than K_SD, since a
# fraction of 20 % lowers Y's LRR by only log2(0.8) = -0.32 (about 4 SDs of a male cluster on
# the simulated arrays); 3.5 SDs leaves about 1 male in 4,000 below it by chance.
LOY_K_SD = 3.5
# Each group of a fit needs this many samples; fewer and the set takes the cohort's fit.
MIN_GROUP = 10
# Two groups are apart when their centres differ by more than this many (summed) SDs: then
# their 3-SD ranges do not meet. Women's F spreads with few X variants (an SD of 0.13 with 60
# heterozygous calls expected), men's hardly at all.
MIN_SEPARATION_SD = 3.0
# A group's SD is at least this fraction of the distance between the centres, so that a group
# of nearly equal values (a robust SD near 0) does not make every small deviation an outlier.
SD_FLOOR_OF_SEPARATION = 0.01
# F counts heterozygous calls, a handful for most men (probes that also bind elsewhere), so
# that the men's robust SD may be 0 or one call's worth: its floor is larger, 5 % of the
# distance from women to men (5 SDs: F above 0.75 with the usual centres 0 and 1 is one X).
F_SD_FLOOR_OF_SEPARATION = 0.05
# F needs this many calls with a defined expectation on X.
MIN_X_CALLS = 50
# Y is used when the median sample has at least this many Y values.
MIN_Y_VALUES = 10


def median(values):
    v = sorted(values)
    n = len(v)
    if n == 0:
        return math.nan
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def robust_sd(values, centre):
    return 1.4826 * median([abs(x - centre) for x in values])


class Group:
    """One cluster: centre (median) and spread (robust SD)."""

    def __init__(self, centre, sd):
        self.centre, self.sd = centre, sd

    def z(self, x):
        return (x - self.centre) / self.sd

    def __repr__(self):
        return f"{self.centre:.4g} (SD {self.sd:.3g})"


def finite(values):
    return [x for x in values if x is not None and not math.isnan(x)]


def fit_two_clusters(values, sd_floor=SD_FLOOR_OF_SEPARATION):
    """(low, high) Groups of the values, or None when they do not form two clear groups: the
    split of the sorted values with the least within-group sum of squares (each side at least
    MIN_GROUP), then each side's median and robust SD."""
    v = sorted(finite(values))
    n = len(v)
    if n < 2 * MIN_GROUP:
        return None
    prefix, prefix_sq = [0.0], [0.0]
    for x in v:
        prefix.append(prefix[-1] + x)
        prefix_sq.append(prefix_sq[-1] + x * x)

    def sse(a, b):
        s, q, k = prefix[b] - prefix[a], prefix_sq[b] - prefix_sq[a], b - a
        return q - s * s / k

    best = min(range(MIN_GROUP, n - MIN_GROUP + 1), key=lambda k: sse(0, k) + sse(k, n))
    low, high = v[:best], v[best:]
    lc, hc = median(low), median(high)
    floor = sd_floor * (hc - lc)
    groups = Group(lc, max(robust_sd(low, lc), floor)), Group(hc, max(robust_sd(high, hc), floor))
    if not hc - lc > MIN_SEPARATION_SD * (groups[0].sd + groups[1].sd):
        return None
    return groups


def one_group(values):
    v = finite(values)
    if len(v) < MIN_GROUP:
        return None
    c = median(v)
    return Group(c, robust_sd(v, c))


def nearer(x, a, b):
    """Which of two groups x belongs to: 'a', 'b', or None when outside both (K_SD)."""
    za, zb = abs(a.z(x)), abs(b.z(x))
    in_a, in_b = za <= K_SD, zb <= K_SD
    if in_a and in_b:
        return "a" if za <= zb else "b"
    return "a" if in_a else "b" if in_b else None


def x_state(f, x_lrr, fit):
    """Copies of X: 'one', 'two', 'between' (fits neither group) or None (no X data). F decides
    (beyond either group's far side counts as that group); the mean X LRR must not clearly
    belong to the other group. Without F (too few calls), the X LRR alone."""
    lrr = fit["X_LRR"]  # (one-X group, two-X group) or None
    has_lrr = lrr is not None and x_lrr is not None and not math.isnan(x_lrr)
    if f is not None and not math.isnan(f) and fit["F"]:
        two, one = fit["F"]
        if f <= two.centre:
            state = "two"
        elif f >= one.centre:
            state = "one"
        else:
            state = {"a": "two", "b": "one"}.get(nearer(f, two, one), "between")
    elif has_lrr:
        return {"a": "one", "b": "two"}.get(nearer(x_lrr, lrr[0], lrr[1]), "between")
    else:
        return None
    if state != "between" and has_lrr:
        own, other = (lrr[0], lrr[1]) if state == "one" else (lrr[1], lrr[0])
        if abs(own.z(x_lrr)) > K_SD and abs(other.z(x_lrr)) <= K_SD:
            return "between"
    return state


def y_state(y, fit):
    """'present', 'reduced' or 'absent', or None (no usable Y). Above the male centre counts as
    present, below the female centre as absent; between the two groups, from LOY_K_SD male SDs
    below the male centre down to K_SD female SDs above the female one: reduced."""
    if y is None or math.isnan(y) or not fit:
        return None
    female, male = fit
    if male is None:  # only the female group known (a cohort without men)
        return "absent" if female.z(y) <= K_SD else "present"
    if female is None:  # only the male group known
        return "present" if male.z(y) >= -LOY_K_SD else "reduced"
    if y >= male.centre - LOY_K_SD * male.sd:
        return "present"
    if y <= female.centre + K_SD * female.sd:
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


def fits_by_set(samples):
    """Per genotyping set: the F groups (two X, one X), the X LRR groups (one X, two X) and the
    Y groups (female, male), each from the set's own samples or else the cohort's."""

    def fit_all(rows):
        f = fit_two_clusters([r["X_F"] for r in rows], F_SD_FLOOR_OF_SEPARATION)
        x_lrr = None
        if f:
            one = [r["X_meanLRR"] for r in rows if not math.isnan(r["X_F"]) and f[1].z(r["X_F"]) >= -K_SD]
            two = [r["X_meanLRR"] for r in rows if not math.isnan(r["X_F"]) and f[0].z(r["X_F"]) <= K_SD]
            g1, g2 = one_group(one), one_group(two)
            x_lrr = (g1, g2) if g1 and g2 else None
        y = fit_two_clusters([r["Y_medianLRR"] for r in rows])
        return {"F": f, "X_LRR": x_lrr, "Y": y}

    cohort = fit_all(samples)
    # A cohort of one sex: its one group, placed by F (0 two X, 1 one X).
    if cohort["F"] is None:
        g = one_group([r["X_F"] for r in samples])
        if g:
            g.sd = max(g.sd, F_SD_FLOOR_OF_SEPARATION)
            other = Group(1.0 if g.centre < 0.5 else 0.0, g.sd)
            cohort["F"] = (g, other) if g.centre < 0.5 else (other, g)
            if cohort["Y"] is None:
                y = one_group([r["Y_medianLRR"] for r in samples])
                if y:
                    cohort["Y"] = (y, None) if g.centre < 0.5 else (None, y)
    fits = {}
    for s in dict.fromkeys(r["genotypingSet"] for r in samples):
        own = fit_all([r for r in samples if r["genotypingSet"] == s])
        fits[s] = {k: own[k] or cohort[k] for k in own}
    return fits, cohort


def classify(samples, use_y=True):
    """Adds inferred_sex, call and loss_of_Y_fraction to each sample (dicts with the COLUMNS'
    statistics as numbers, NaN where undefined). Returns the fits by set."""
    fits, _ = fits_by_set(samples)
    for r in samples:
        fit = fits[r["genotypingSet"]]
        if not use_y:
            fit["Y"] = None
        xs = x_state(r["X_F"], r["X_meanLRR"], fit)
        ys = y_state(r["Y_medianLRR"], fit["Y"])
        r["inferred_sex"], r["call"] = call(r["fam_sex"], xs, ys)
        r["loss_of_Y_fraction"] = loss_of_y_fraction(r["Y_medianLRR"], fit["Y"]) if r["call"] == "loss_of_Y" else math.nan
    return fits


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
    with open(sample_info, encoding=ENCODING, errors=ERRORS, newline="\n") as f:
        header = f.readline().split()
        at = header.index("genotypingSet")
        rows = [line.split() for line in f if line.strip()]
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


def describe(fits):
    lines = []
    for s, fit in fits.items():
        f, x, y = fit["F"], fit["X_LRR"], fit["Y"]
        lines.append(f"set {shown(s)}: X F two X {f[0] if f else 'NA'}, one X {f[1] if f else 'NA'}; "
                     f"X LRR one X {x[0] if x else 'NA'}, two X {x[1] if x else 'NA'}; "
                     f"Y LRR female {y[0] if y else 'NA'}, male {y[1] if y else 'NA'}")
        if x:
            # The array's LRR compression: one X against two is log2(1/2) = -1 in theory.
            lines.append(f"set {shown(s)}: LRR of one X against two: {x[0].centre - x[1].centre:.3f} (theory -1)")
    return lines


def run(sample_info, fam, x_qc, y_summary, out, log=sys.stderr):
    samples = samples_of(sample_info, fam)
    add_x(samples, x_qc)
    use_y = add_y(samples, y_summary)
    fits = classify(samples, use_y)
    write(samples, out)
    for line in describe(fits):
        print(line, file=log)
    counts = {c: sum(s["call"] == c for s in samples) for c in CALLS}
    print("calls: " + ", ".join(f"{c} {n}" for c, n in counts.items()), file=log)
    return samples


def main(sm):
    try:
        x_qc = sm.params.x_qc
        # X's table only from a check that passed (a failed one leaves none, or an unfinished one).
        for status in sm.input.x_status:
            if read_table(status)[0].get("status") != "pass":
                x_qc = None
        with open(sm.log[0], "w") as log:
            run(sm.input.sample_info, sm.input.fam, x_qc, sm.params.y_summary, sm.output[0], log)
    except (ValueError, OSError, EOFError) as e:
        sys.exit(f"ERROR: {shown(e)}")


if "snakemake" in globals():
    main(snakemake)  # noqa: F821 (provided by Snakemake's script directive)
elif __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit("usage: sex_check.py SAMPLE_INFO FAM X_SAMPLE_QC.txt.gz|- Y_LRR_SUMMARY.tsv|- OUT.tsv")
    run(*[None if a == "-" else a for a in sys.argv[1:]])
