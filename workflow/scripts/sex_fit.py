"""The sex check's clusters (used by sex_check.py): on each axis (X heterozygosity F, X's and Y's
LRR against the sample's autosomal level) the groups of a cohort or genotyping set.

Two groups are found only where the data hold two groups apart in absolute terms: their centres
further apart than the axis' GAP and than MIN_SEPARATION_SD of their summed spreads, each spread
at least the axis' SD_FLOOR (a fixed amount, never a share of the distance, which would make any
split of one sex pass). A cohort of one sex, or too small to split, keeps one group, which is
given its sex by where it lies (F near 1 is one X; Y near the autosomal level is a Y; Y's takes
the sex X's lone group has), by the recorded sex of its samples where its position cannot tell,
and the other sex's group is placed where that sex lies on any array.
"""

import math
from collections import namedtuple

# A sample lies in a group within K_SD robust SDs of its centre: the groups (one X or two, Y
# or none) lie many SDs apart (8 to 20 for F, about 20 for Y), so 5 leaves the ordinary spread of
# a group inside it and puts what lies between (partial losses, mixtures) outside both.
K_SD = 5.0
# Each group of a genotyping set's own fit needs this many samples; fewer and the set takes the
# cohort's groups.
MIN_GROUP = 10
# The cohort's groups need only this many: a small cohort (12 samples, 6 of each sex) has its
# two groups, while a lone sample of the other sex is judged against the placed group instead.
MIN_COHORT_GROUP = 4
# Two groups are apart when their centres differ by more than this many (summed) SDs: then their
# 3-SD ranges do not meet.
MIN_SEPARATION_SD = 3.0

# Per axis: the least distance between two groups' centres, the least SD of a group, where the
# low and the high group lie when one must be placed (None: not known), the zone within which a
# lone group's position cannot tell its sex, and which side (0 low, 1 high) is the men's.
Axis = namedtuple("Axis", "name gap sd_floor low_centre high_centre undecided male_side")
# F: 0 for two X, 1 for one X. Women's F spreads with few X variants (an SD of 0.13 with 60
# heterozygous calls expected), men's by whole heterozygous calls (its robust SD may be 0): a
# floor of 0.05 keeps a man's range 0.25 wide. Healthy samples of one sex do not lie 0.5 apart.
F_AXIS = Axis("X heterozygosity F", gap=0.5, sd_floor=0.05, low_centre=0.0, high_centre=1.0,
              undecided=(0.3, 0.7), male_side=1)
# X's mean LRR against the autosomes: 0 for two X, one X about 0.4 lower on arrays (compressed
# from log2(1/2) = -1). A sample's mean over hundreds of X values hardly spreads once its own
# level is taken off; the floor keeps that from making small deviations outliers.
X_AXIS = Axis("X LRR", gap=0.2, sd_floor=0.02, low_centre=-0.4, high_centre=0.0, undecided=(-0.3, -0.1),
              male_side=0)
# Y's median LRR against the autosomes: men near 0, women far below (no copy; -2 on the
# simulated arrays). Gap 0.5: well beyond the spread of men, well short of where women lie.
# lrr_summary's medians come in steps of 1/64, so that many men may share one median: the floor.
# Where women's Y lies differs between arrays: it is never placed.
Y_AXIS = Axis("Y LRR", gap=0.5, sd_floor=0.03, low_centre=None, high_centre=0.0, undecided=(-1.0, -0.3),
              male_side=1)


def median(values):
    v = sorted(values)
    n = len(v)
    if n == 0:
        return math.nan
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def robust_sd(values, centre):
    return 1.4826 * median([abs(x - centre) for x in values])


def finite(values):
    return [x for x in values if x is not None and not math.isnan(x)]


class Group:
    """One cluster: centre (median), spread (robust SD, at least the axis' floor), its size (0
    for a group placed where the other sex would lie, with no sample of its own)."""

    def __init__(self, centre, sd, n):
        self.centre, self.sd, self.n = centre, sd, n

    def z(self, x):
        return (x - self.centre) / self.sd

    def __repr__(self):
        return f"{self.centre:.4g} (SD {self.sd:.3g}, {self.n} samples)" if self.n else \
            f"{self.centre:.4g} (SD {self.sd:.3g}, placed)"


def group_of(values, axis):
    if not values:
        return None
    c = median(values)
    return Group(c, max(robust_sd(values, c), axis.sd_floor), len(values))


def two_groups(values, axis, min_group):
    """(low, high) Groups, or None when the values do not form two groups apart: the split of the
    sorted values with the least within-group sum of squares (each side at least min_group)."""
    v = sorted(finite(values))
    n = len(v)
    if n < 2 * min_group:
        return None
    prefix, prefix_sq = [0.0], [0.0]
    for x in v:
        prefix.append(prefix[-1] + x)
        prefix_sq.append(prefix_sq[-1] + x * x)

    def sse(a, b):
        s, q, k = prefix[b] - prefix[a], prefix_sq[b] - prefix_sq[a], b - a
        return q - s * s / k

    best = min(range(min_group, n - min_group + 1), key=lambda k: sse(0, k) + sse(k, n))
    low, high = group_of(v[:best], axis), group_of(v[best:], axis)
    apart = high.centre - low.centre
    if apart > axis.gap and apart > MIN_SEPARATION_SD * (low.sd + high.sd):
        return low, high
    return None


def placed(axis, side):
    """A group with no sample of its own where the missing sex lies (side 0 the low group),
    reaching halfway into the undecided zone; None where the axis does not know that place."""
    centre = axis.low_centre if side == 0 else axis.high_centre
    if centre is None:
        return None
    return Group(centre, max(abs(sum(axis.undecided) / 2 - centre) / K_SD, axis.sd_floor), 0)


def side_by_position(g, axis):
    """0 (low) or 1 (high) for a lone group by where it lies, or None in the undecided zone."""
    lo, hi = axis.undecided
    return 0 if g.centre <= lo else 1 if g.centre >= hi else None


def side_by_record(sexes, male_side):
    """The side of a lone group from its samples' recorded sex (1 male, 2 female): a clear
    majority (two thirds of those with a sex), else None."""
    men, women = sexes.count("1"), sexes.count("2")
    if men + women == 0:
        return None
    if men >= 2 * women:
        return male_side
    if women >= 2 * men:
        return 1 - male_side
    return None


def lone(groups):
    """The side (0, 1) of the one group with samples of its own, or None when both or neither have."""
    real = [i for i, g in enumerate(groups or ()) if g is not None and g.n > 0]
    return real[0] if len(real) == 1 else None


def fit_axis(values, sexes, axis, min_group, known_male=None):
    """(groups, how): the (low, high) Groups, one of them placed (n 0) or None for a sex the
    data lack, or None; how says where they come from (the log, the reasons). known_male:
    whether another axis has found the lone group's samples men (True), women (False)."""
    pairs = [(x, s) for x, s in zip(values, sexes) if x is not None and not math.isnan(x)]
    if not pairs:
        return None, "no values"
    groups = two_groups([x for x, _ in pairs], axis, min_group)
    if groups:
        return groups, "two groups"
    g = group_of([x for x, _ in pairs], axis)
    if known_male is not None:
        side, how = (axis.male_side if known_male else 1 - axis.male_side), "one group, its sex from X"
    else:
        side, how = side_by_position(g, axis), "one group, its sex by its position"
    if side is None:
        side, how = side_by_record([s for _, s in pairs], axis.male_side), "one group, its sex as recorded"
    if side is None:
        return None, f"one group at {g.centre:.3g}, which tells neither sex"
    return (g, placed(axis, 1)) if side == 0 else (placed(axis, 0), g), how


def members(rows, key, group):
    return [r[key] for r in rows if not math.isnan(r["X_F"]) and group is not None and abs(group.z(r["X_F"])) <= K_SD]


def fit_rows(rows, min_group):
    """The groups of some samples on each axis: {"F": ..., "X_LRR": ..., "Y": ...} and how each
    was found ({"F_how": ...}). Rows: dicts with X_F, X_relLRR, Y_relLRR and fam_sex."""
    sexes = [r["fam_sex"] for r in rows]
    f, f_how = fit_axis([r["X_F"] for r in rows], sexes, F_AXIS, min_group)
    side = lone(f)
    f_male = None if side is None else side == F_AXIS.male_side
    if f:
        # X's LRR groups from the samples of each F group: one X, two X.
        two, one = f
        x = tuple(group_of(v, X_AXIS) if len(v) >= min_group else None
                  for v in (finite(members(rows, "X_relLRR", g)) for g in (one, two)))
        x_how = "from the F groups"
    else:
        x, x_how = fit_axis([r["X_relLRR"] for r in rows], sexes, X_AXIS, min_group)
        side = lone(x)
        f_male = None if side is None else side == X_AXIS.male_side
    y, y_how = fit_axis([r["Y_relLRR"] for r in rows], sexes, Y_AXIS, min_group, f_male)
    if y and lone(y) is not None and f and lone(f) is None:
        # Two X groups and one Y group: either Y does not tell the sexes apart on this array, or
        # one X group is of the other sex's karyotype (XXY among men, X0 among women, as in a
        # study of one sex). Only where the X groups are the recorded women and men is it Y.
        two_x, one_x = ([r["fam_sex"] for r in rows if not math.isnan(r["X_F"]) and abs(g.z(r["X_F"])) <= K_SD]
                        for g in f)
        if side_by_record(two_x, 1) == 0 and side_by_record(one_x, 1) == 1:
            y, y_how = None, "one group while X has two of women and men: Y tells neither sex"
    return {"F": f, "X_LRR": x, "Y": y, "F_how": f_how, "X_LRR_how": x_how, "Y_how": y_how}


def own_or_cohorts(own, cohort, values, axis):
    """A set's groups on one axis: its own two; else, for each of the cohort's groups, the same
    group taken from the set's values that lie in it, where they are MIN_GROUP at least (a set
    of one sex, or with too few of the other to split, keeps its own level), or the cohort's.
    Not the median of all its values: in a set of both sexes that may be any sample of either."""
    if own and all(g is not None and g.n > 0 for g in own):
        return own
    values = finite(values)
    groups = []
    for c in cohort:
        inside = [x for x in values if abs(c.z(x)) <= K_SD] if c is not None and c.n > 0 else []
        groups.append(group_of(inside, axis) if len(inside) >= MIN_GROUP else c)
    return tuple(groups)


def fits_by_set(samples):
    """Per genotyping set, its groups (fit_rows): its own where it has them, else the cohort's."""
    cohort = fit_rows(samples, MIN_COHORT_GROUP)
    fits = {}
    for s in dict.fromkeys(r["genotypingSet"] for r in samples):
        rows = [r for r in samples if r["genotypingSet"] == s]
        own = fit_rows(rows, MIN_GROUP)
        fit = dict(cohort)
        for key, column, axis in (("F", "X_F", F_AXIS), ("X_LRR", "X_relLRR", X_AXIS), ("Y", "Y_relLRR", Y_AXIS)):
            if cohort[key]:
                fit[key] = own_or_cohorts(own[key], cohort[key], [r[column] for r in rows], axis)
        fits[s] = fit
    return fits, cohort
