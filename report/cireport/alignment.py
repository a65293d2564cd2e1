"""Intensity rows that do not belong to the .bim line they sit on, found from a chromosome's
per-variant table alone (check_inputs' snp_stats; its format stays as it is).

A row of the LRR or theta matrix that belongs to another variant leaves two traces:

- theta: the samples' classes (the .bim genotypes) no longer sort their theta values. Which way
  theta runs with the copies of the .bim's first allele is a matter of each variant (the array's
  A/B allele is unrelated to the .bim's order), so a row is in place when its class means are
  ordered either way and lie apart as healthy clusters do: far apart against the spread within
  each class. A row of another variant pools that variant's clusters in every class: the class
  means come together (order lost, gaps near 0) and the spread within a class grows to the
  spread of the whole row;
- missingness: missing LRR and theta come from the same probe as a missing call, so on a healthy
  row nearly every sample missing LRR or theta is also uncalled. n0 + n1 + n2 counts the called
  samples with both LRR and theta; the called samples missing either (the deficit) stay few. On a
  misaligned row the missing entries belong to another variant's uncalled samples, which are
  called here: the deficit grows to about the row's count of missing LRR (or theta).

Each variant gets a log-likelihood ratio (misaligned against aligned) per matrix, and the
highest-scoring run of consecutive variants (a maximum-sum segment) is reported when its score
passes MIN_SCORE. Plain Python: the workflow's merge step imports it without the report's
dependencies.
"""

import math

# Theta: a row is tested when at least two genotype classes have MIN_CLASS_N samples; it is in
# place when the means of those classes are strictly ordered (either way), each step between
# neighbours at least MIN_GAP of theta per class step (healthy clusters lie about 0.45 apart per
# step) and at least MIN_SEPARATION pooled within-class SDs (the simulator's healthy rows: 14
# and more; a row of another variant: below 0.4 for 99 % of them, its classes' spread being
# that of the whole row).
MIN_CLASS_N = 3
MIN_GAP = 0.1
MIN_SEPARATION = 2.0
# Rates of out-of-place tested rows: healthy (the simulator's are 0.2 to 0.4 %, bad clusters
# included; taken from the cohort's chromosomes when there are several, within the bounds) and
# misaligned (a row of a neighbour in strong linkage keeps the order now and then).
P_BAD_ALIGNED = 0.02
P_BAD_ALIGNED_BOUNDS = (0.005, 0.2)
P_BAD_MISALIGNED = 0.8
# LRR: the deficit of an aligned row is Poisson with the cohort's rate (samples missing LRR or
# theta for no reason linked to the call, half each; a half only where its matrix misses an
# entry); that of a misaligned row about the row's missing LRR count (nearly all of which are
# called here) plus the theta half of that rate.
CALLED_SHARE = 0.9
MIN_RATE = 0.05
# A set's pairing of counts weighs at most this many nats either way: counts far apart on a
# healthy row (a set's probe failing in part) must not outweigh the rows around it.
PAIR_BOUND = 6.0
# A run must score this many nats (misaligned over aligned) to be reported: healthy chromosomes
# of the simulator stay below 10 (bench/qc_accuracy.sh); one misaligned variant of a typical row
# scores 2 to 5, so the first rows of a shift carry it well before the end.
MIN_SCORE = 30.0
# Where a run starts is known to within the rows that carry evidence: rows with no missing entry
# score about 0 either way, so on a cohort with few missing values the best start can lie
# anywhere among them. Every first line whose run (to the same end) scores within START_MARGIN
# nats of the best is named: a start at most e^2 (about 7) times less likely than the best one.
START_MARGIN = 2.0


def _float(text):
    try:
        return float(text)
    except ValueError:
        return float("nan")


class Row:
    __slots__ = ("snp", "set", "n", "mu", "sd", "miss_lrr", "miss_theta", "miss_geno")


COUNTS_HEADER = ["snpID", "genotypingSet", "setSize", "missLRR", "missTheta", "missGeno"]


def parse_rows(lines, set_sizes, counts=None):
    """snp_stats lines (header first, fields split) -> (set size, Row) list. The missing counts
    are the exact ones of the run's snp_counts lines (same form, row for row) when given; else,
    for a run without them, the fractions times the set sizes (exact below a million samples)."""
    lines = iter(lines)
    return list(iter_rows(next(lines), lines, set_sizes, counts))


def iter_rows(header, lines, set_sizes, counts=None):
    """parse_rows one row at a time, from the header and an iterable of the other lines (and of
    the snp_counts lines, header first, when given): what variant_evidence reads, without a
    chromosome's rows held at once."""
    at = {name: header.index(name) for name in header}
    if counts is not None:
        counts = iter(counts)
        if next(counts, None) != COUNTS_HEADER:
            raise ValueError("snp_counts does not match snp_stats row for row")
        for f in lines:
            c = next(counts, None)
            if c is None:
                raise ValueError("snp_counts does not match snp_stats row for row")
            yield _exact_row(f, at, c)
        if next(counts, None) is not None:
            raise ValueError("snp_counts does not match snp_stats row for row")
        return
    for f in lines:
        r = Row()
        r.snp = f[at["snpID"]]
        r.set = f[at["genotypingSet"]]
        r.n = [_float(f[at[f"n{g}"]]) for g in range(3)]
        r.mu = [_float(f[at[f"muTheta{g}"]]) for g in range(3)]
        r.sd = [_float(f[at[f"stdTheta{g}"]]) for g in range(3)]
        size = set_sizes.get(r.set, 0)
        r.miss_lrr, r.miss_theta, r.miss_geno = (round(_float(f[at[c]]) * size) if size else float("nan")
                                                  for c in ("fracMissLRR", "fracMissTheta", "fracMissGeno"))
        yield size, r


def _exact_row(f, at, c):
    r = Row()
    r.snp = f[at["snpID"]]
    r.set = f[at["genotypingSet"]]
    if c[:2] != [r.snp, r.set]:
        raise ValueError(f"snp_counts row {c[:2]} beside snp_stats row {[r.snp, r.set]}")
    r.n = [_float(f[at[f"n{g}"]]) for g in range(3)]
    r.mu = [_float(f[at[f"muTheta{g}"]]) for g in range(3)]
    r.sd = [_float(f[at[f"stdTheta{g}"]]) for g in range(3)]
    size = int(c[2])
    r.miss_lrr, r.miss_theta, r.miss_geno = (int(x) for x in c[3:6])
    return size, r


def theta_in_place(r):
    """True when the row's theta classes are ordered (either way) and apart as healthy clusters
    are, False when not, None when fewer than two classes have MIN_CLASS_N samples."""
    present = [g for g in range(3) if r.n[g] >= MIN_CLASS_N and r.mu[g] == r.mu[g] and r.sd[g] == r.sd[g]]
    if len(present) < 2:
        return None
    steps = [(b - a, r.mu[b] - r.mu[a]) for a, b in zip(present, present[1:])]
    if not (all(d > 0 for _, d in steps) or all(d < 0 for _, d in steps)):
        return False
    dof = sum(r.n[g] - 1 for g in present)
    pooled = math.sqrt(sum((r.n[g] - 1) * r.sd[g] ** 2 for g in present) / dof)
    return all(abs(d) >= MIN_GAP * step and abs(d) >= MIN_SEPARATION * pooled for step, d in steps)


def _poisson_log(k, rate):
    return k * math.log(rate) - rate - math.lgamma(k + 1)


def variant_evidence(rows):
    """Per variant (in table order): snpID, the missingness numbers (deficit, missing LRR,
    missing theta) summed over its sets, and the theta test of each set's row (True in place,
    False not)."""
    variants = []
    index = {}
    for size, r in rows:
        if r.snp not in index:
            index[r.snp] = len(variants)
            variants.append({"snp": r.snp, "theta_tests": [], "deficit": 0, "lrr": 0, "theta": 0, "known": False,
                             "pairs": [], "sets": {}})
        v = variants[index[r.snp]]
        in_place = theta_in_place(r)
        if in_place is not None:
            v["theta_tests"].append(in_place)
        if size and all(x == x for x in (r.miss_lrr, r.miss_theta, r.miss_geno)) and all(n == n for n in r.n):
            v["deficit"] += max(0, size - r.miss_geno - int(sum(r.n)))
            v["lrr"] += r.miss_lrr
            v["theta"] += r.miss_theta
            v["pairs"].append((r.miss_lrr, r.miss_theta))
            v["sets"][r.set] = (r.miss_lrr, r.miss_theta)
            v["known"] = True
    return variants


def best_segment(scores):
    """(start, end, score) of the maximum-sum run of consecutive scores (end exclusive), or
    None when every score is negative."""
    best, best_at = 0.0, None
    run, start = 0.0, 0
    for i, s in enumerate(scores):
        if run <= 0:
            run, start = 0.0, i
        run += s
        if run > best:
            best, best_at = run, (start, i + 1)
    return None if best_at is None else (best_at[0], best_at[1], best)


def start_range(scores, start, end, margin=START_MARGIN):
    """(first, last) index of the starts whose run to `end` scores within `margin` of the run
    from `start`; the run from `start` is the best of those (best_segment's)."""
    best = sum(scores[start:end])
    first = last = start
    total = 0.0
    for i in range(end - 1, -1, -1):
        total += scores[i]
        if total >= best - margin:
            first = i
            last = max(last, i)
    return first, last


def _theta_fail_rate(variants):
    tests = [t for v in variants for t in v["theta_tests"]]
    return sum(1 for t in tests if not t) / len(tests) if tests else None


def theta_fail_rate(variants):
    """The share of the chromosome's aligned tested theta rows out of place (see aligned_part),
    None when none was tested."""
    return _theta_fail_rate(aligned_part(variants))


def theta_scores(variants, aligned_rate=None):
    """Per variant: log P(its rows' theta tests | rows of another variant) - log P(same | aligned),
    with aligned_rate (or P_BAD_ALIGNED) the chance that a healthy row fails."""
    p0 = P_BAD_ALIGNED if aligned_rate is None else aligned_rate
    p0 = min(max(p0, P_BAD_ALIGNED_BOUNDS[0]), P_BAD_ALIGNED_BOUNDS[1])
    bad_w = math.log(P_BAD_MISALIGNED / p0)
    good_w = math.log((1 - P_BAD_MISALIGNED) / (1 - p0))
    return [sum(good_w if t else bad_w for t in v["theta_tests"]) for v in variants]


def _deficit_rate(variants):
    known = [v for v in variants if v["known"]]
    return max(MIN_RATE, sum(v["deficit"] for v in known) / len(known)) if known else None


def deficit_rate(variants):
    """The mean deficit of the chromosome's aligned rows (see aligned_part), None when unknown."""
    return _deficit_rate(aligned_part(variants))


def differ_rates(variants):
    """(aligned, misaligned) chance that a (variant, set) row's missing LRR and missing theta
    counts differ, from the chromosome's aligned rows (see aligned_part)."""
    return _differ_rates(aligned_part(variants))


def _differ_rates(variants):
    """Aligned, both counts are mostly the same uncalled samples: the observed rate. A row of the
    other matrix from another variant pairs two independent counts: one minus the chance that
    two draws of the counts' distribution are equal. Both among the pairs that miss an entry: a
    pair missing nothing agrees either way (most rows of a cohort with few missing values), and
    counting it would make a healthy difference look rare."""
    pairs = [p for v in variants for p in v["pairs"]]
    live = [p for p in pairs if p != (0, 0)]
    if not live:
        return None
    counts = {}
    for lrr, theta in pairs:
        counts[lrr] = counts.get(lrr, 0) + 1
        counts[theta] = counts.get(theta, 0) + 1
    shares = {k: c / (2 * len(pairs)) for k, c in counts.items()}
    same = sum(q ** 2 for q in shares.values())
    zero = shares.get(0, 0.0) ** 2
    misaligned = (1 - same) / (1 - zero) if zero < 1 else 1.0
    return sum(1 for lrr, theta in live if lrr != theta) / len(live), misaligned


def _log_same(lrr, theta, p0):
    """log P(missing LRR, missing theta) on one variant's rows of a set, against a pair missing
    nothing (0: no evidence): equal with 1 - p0, else a count or two apart (the few entries
    missing from one matrix alone), halving per step."""
    if lrr == theta == 0:
        return 0.0
    d = lrr - theta
    return math.log(1 - p0) if d == 0 else math.log(p0) - (abs(d) + 1) * math.log(2)


def lrr_scores(variants, aligned_rate, differ=None, step=1):
    """Per variant: log P(deficit, LRR and theta counts | LRR row of another variant) - log P(same |
    aligned). `differ`: the (aligned, misaligned) chances that a row's two counts differ.
    Where a set's next row is known, the LRR row of the next variant is what a dropped row
    leaves on this line: its missing count then matches the next line's missing theta (the same
    variant's), not this line's. Comparing both pairings weighs the count against the two theta
    rows that could be its own, the bins of the counts cancelling. step -1: the previous line's,
    for a row inserted (each line then carries the row of the line before)."""
    scores = []
    if differ is not None:
        p0 = min(max(differ[0], 0.01), 0.99)
        p1 = min(max(differ[1], p0), 0.99)
        w_differ, w_same = math.log(p1 / p0), math.log((1 - p1) / (1 - p0))
    for k, v in enumerate(variants):
        if not v["known"]:
            scores.append(0.0)
            continue
        # Each half of the healthy rate needs an entry of its matrix missing: a row without any
        # has no deficit either way (not a sign of a shift, as a low count against the whole
        # rate would make it).
        theta_part = aligned_rate / 2 if v["theta"] > 0 else 0.0
        aligned = max(MIN_RATE, theta_part + (aligned_rate / 2 if v["lrr"] > 0 else 0.0))
        shifted = max(MIN_RATE, CALLED_SHARE * v["lrr"] + theta_part)
        s = _poisson_log(v["deficit"], shifted) - _poisson_log(v["deficit"], aligned)
        if differ is not None:
            following = variants[k + step]["sets"] if 0 <= k + step < len(variants) else {}
            for name, (lrr, theta) in v["sets"].items():
                if name in following:
                    pair = _log_same(lrr, following[name][1], p0) - _log_same(lrr, theta, p0)
                    s += min(PAIR_BOUND, max(-PAIR_BOUND, pair))
                elif lrr or theta:
                    s += w_differ if lrr != theta else w_same
        scores.append(s)
    return scores


def _runs(variants, rate, differ, theta_rate):
    """The theta run and the LRR run of find_misaligned (either None), its rules included: each
    (start, end, score, first, last), first and last the range of start_range."""
    scores = theta_scores(variants, theta_rate)
    theta = best_segment(scores)
    theta = theta + start_range(scores, theta[0], theta[1]) if theta and theta[2] >= MIN_SCORE else None
    lrr = None
    if rate is not None:
        # A dropped row or an inserted one: the better of the two pairings.
        runs = []
        for step in (1, -1):
            scores = lrr_scores(variants, rate, differ, step)
            run = best_segment(scores)
            if run and run[2] >= MIN_SCORE:
                runs.append((run, scores))
        if runs:
            lrr, scores = max(runs, key=lambda r: r[0][2])
            # A theta shift leaves its own trace in the deficit (and pairs each LRR count with the
            # previous line's theta, as an inserted LRR row would): an LRR run is its own only
            # where the rows before the theta run carry it past MIN_SCORE.
            if theta and (lrr[0] >= theta[0] - 3 or sum(scores[lrr[0]:theta[0]]) < MIN_SCORE):
                lrr = None
            else:
                lrr = lrr + start_range(scores, lrr[0], lrr[1])
    return theta, lrr


def aligned_part(variants, rounds=3):
    """The variants outside the chromosome's own misaligned runs, found with the rates of what
    was left in the round before (at first the whole chromosome). A shifted half carries the
    missing entries of failing probes (hundreds of samples) onto called ones: measured over the
    whole chromosome, its deficit rate is several times the healthy one, and against that rate
    healthy rows look shifted. The whole chromosome when every row is in a run."""
    part = variants
    for _ in range(rounds):
        theta, lrr = _runs(variants, _deficit_rate(part), _differ_rates(part), _theta_fail_rate(part))
        out = set()
        for run in (theta, lrr):
            if run:
                out.update(range(run[0], run[1]))
        kept = [v for i, v in enumerate(variants) if i not in out]
        if not kept or len(kept) == len(part):
            break
        part = kept
    return part


def healthy_rates(variants):
    """(deficit_rate, differ_rates, theta_fail_rate) of one chromosome, its aligned part found
    once for the three."""
    part = aligned_part(variants)
    return _deficit_rate(part), _differ_rates(part), _theta_fail_rate(part)


def find_misaligned(rows, aligned_rate=None, differ=None, theta_rate=None):
    """The misaligned runs of one chromosome's rows: a list of (matrix, first variant index,
    last variant index + 1, score, earliest start, latest start) with matrix "theta" or "LRR"
    (the starts: every first variant whose run scores within START_MARGIN of the best), and the
    variants. aligned_rate and
    differ: the healthy deficit rate and count agreement (by default this chromosome's own);
    theta_rate: the healthy theta failure rate (by default P_BAD_ALIGNED). The deficit of a theta
    shift is the theta's own: an LRR run that starts inside the theta run (within a few variants
    of it or after) is taken for the theta's and not reported."""
    variants = variant_evidence(rows)
    return misaligned_runs(variants, aligned_rate, differ, theta_rate), variants


def misaligned_runs(variants, aligned_rate=None, differ=None, theta_rate=None):
    """find_misaligned's runs from variant_evidence's records; the rates by default the
    chromosome's own, from its aligned part."""
    rate = aligned_rate if aligned_rate is not None else deficit_rate(variants)
    if differ is None:
        differ = differ_rates(variants)
    theta, lrr = _runs(variants, rate, differ, theta_rate)
    return [(matrix,) + run for matrix, run in (("theta", theta), ("LRR", lrr)) if run]
