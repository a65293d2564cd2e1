"""Flags that know their precision: a statistic estimated from few values flags only when it
stands beyond its threshold by more than one standard error of its own, so that a sample with
few informative calls, or a chromosome with few variants, is not flagged for its noise alone.

- contamination (a regression slope): its standard error from the same sums (the workflow's
  genome.sample_qc column contaminationSE);
- a discordance k / n against a limit q: the binomial SE at the limit, sqrt(q (1 - q) / n);
- a correlation r over n variants against a limit r0: Fisher's z, atanh(r) below atanh(r0) by
  more than 1 / sqrt(n - 3) (n <= 3: never).

Where the count or the SE is not known (a table without them) the plain threshold applies.
"""

import numpy as np


def _counts(n, size):
    return None if n is None else np.asarray(n, dtype=float).reshape(size)


def above_by_se(values, limit, se):
    """values > limit + se, False where a value is undefined; an undefined SE counts as 0."""
    v = np.asarray(values, dtype=float)
    s = np.zeros(len(v)) if se is None else np.nan_to_num(np.asarray(se, dtype=float), nan=0.0)
    with np.errstate(invalid="ignore"):
        return (v > limit + s) & ~np.isnan(v)


def binomial_se(limit, n, size):
    """sqrt(limit (1 - limit) / n) per row (infinite for n = 0); zeros when n is None."""
    counts = _counts(n, size)
    if counts is None:
        return np.zeros(size)
    with np.errstate(divide="ignore", invalid="ignore"):
        se = np.sqrt(limit * (1 - limit) / counts)
    return np.where(counts > 0, se, np.inf)


def correlation_bound(limit, n, size):
    """The correlation a value must fall below: tanh(atanh(limit) - 1 / sqrt(n - 3)) per row
    (-inf for n <= 3: never below); the limit itself when n is None."""
    counts = _counts(n, size)
    if counts is None:
        return np.full(size, float(limit))
    z0 = np.arctanh(np.clip(limit, -1 + 1e-12, 1 - 1e-12))
    with np.errstate(divide="ignore", invalid="ignore"):
        bound = np.tanh(z0 - 1 / np.sqrt(counts - 3))
    return np.where(counts > 3, bound, -np.inf)
