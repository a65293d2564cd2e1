"""The sex check's calls (workflow/scripts/sex_check.py) on hand-made statistics: no snakemake and
no binaries, in the quick suite."""

import math
import os
import random
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "workflow", "scripts"))
import sex_check as sc  # noqa: E402

NAN = math.nan


@pytest.mark.parametrize("fam_sex, xs, ys, expected", [
    ("2", "two", "absent", ("female", "concordant")),
    ("1", "one", "present", ("male", "concordant")),
    ("1", "two", "absent", ("female", "mismatch")),
    ("2", "one", "present", ("male", "mismatch")),
    ("0", "two", "absent", ("female", "mismatch")),      # no recorded sex: fill it in
    ("1", "two", "present", ("XXY", "XXY")),
    ("2", "two", "present", ("XXY", "XXY")),
    ("2", "one", "absent", ("X0", "X0")),
    ("0", "one", "absent", ("X0", "X0")),
    ("1", "one", "absent", ("male", "loss_of_Y")),       # every cell: a recorded man without Y
    ("1", "one", "reduced", ("male", "loss_of_Y")),
    ("2", "one", "reduced", ("male", "mismatch")),       # the swap matters first
    ("1", "two", "reduced", ("NA", "undetermined")),
    ("1", "between", "present", ("NA", "undetermined")),
    ("2", "between", None, ("NA", "undetermined")),
    # No Y in the .bim: X alone, which cannot tell X0 from a man.
    ("1", "one", None, ("male", "concordant")),
    ("2", "one", None, ("male", "mismatch")),
    ("2", "two", None, ("female", "concordant")),
    # No X: Y alone.
    ("1", None, "present", ("male", "concordant")),
    ("1", None, "absent", ("female", "mismatch")),
    ("1", None, "reduced", ("male", "loss_of_Y")),
    ("1", None, None, ("NA", "undetermined")),
])
def test_call_of_each_combination(fam_sex, xs, ys, expected):
    assert sc.call(fam_sex, xs, ys) == expected


def sample(iid, fam_sex, f, x_lrr, y, gset="A"):
    return {"FID": "F", "IID": iid, "fam_sex": fam_sex, "genotypingSet": gset,
            "X_F": f, "X_meanLRR": x_lrr, "Y_medianLRR": y}


def cohort(rng, gset, n, y_shift=0.0):
    """n women and n men of one set with the spreads of an array; Y's LRR shifted by y_shift."""
    rows = []
    for i in range(n):
        rows.append(sample(f"{gset}w{i}", "2", rng.gauss(0, 0.05), rng.gauss(0, 0.04), rng.gauss(-2, 0.1) + y_shift, gset))
        rows.append(sample(f"{gset}m{i}", "1", min(1, rng.gauss(0.99, 0.01)), rng.gauss(-0.4, 0.04),
                           rng.gauss(0, 0.08) + y_shift, gset))
    return rows


def test_states_against_the_sets_own_clusters():
    rng = random.Random(3)
    # Set B's Y reads 0.4 higher: a man of B at 0.0 has lost Y in a quarter of his cells, while
    # the same value is an ordinary man in A.
    samples = cohort(rng, "A", 200) + cohort(rng, "B", 200, y_shift=0.4)
    planted = [
        sample("swap", "1", 0.01, 0.0, -2.0, "A"),
        sample("xxy", "1", 0.0, 0.0, 0.0, "A"),
        sample("x0", "2", 0.99, -0.4, -2.0, "A"),
        sample("loyA", "1", 0.99, -0.4, -0.737, "A"),     # log2(0.6): 40 % of cells
        sample("loyB", "1", 0.99, -0.4, 0.0, "B"),        # 0.4 below B's men: 24 %
        sample("manA", "1", 0.99, -0.4, 0.0, "A"),
        sample("mid", "2", 0.5, -0.2, -2.0, "A"),         # F halfway: neither group
        sample("lohX", "2", 0.98, 0.0, -2.0, "A"),        # one X by F, two by LRR: not X0
        sample("fewX", "1", NAN, -0.4, 0.0, "A"),         # no F: the LRR alone
        sample("noY", "1", 0.99, -0.4, NAN, "A"),
    ]
    samples += planted
    sc.classify(samples)
    got = {r["IID"]: (r["inferred_sex"], r["call"]) for r in samples}
    assert {r["IID"]: got[r["IID"]] for r in planted} == {
        "swap": ("female", "mismatch"), "xxy": ("XXY", "XXY"), "x0": ("X0", "X0"),
        "loyA": ("male", "loss_of_Y"), "loyB": ("male", "loss_of_Y"), "manA": ("male", "concordant"),
        "mid": ("NA", "undetermined"), "lohX": ("NA", "undetermined"), "fewX": ("male", "concordant"),
        "noY": ("male", "concordant")}
    # Nobody else is called anything but concordant.
    assert {c for r in samples if r not in planted for c in [r["call"]]} == {"concordant"}
    fraction = {r["IID"]: r["loss_of_Y_fraction"] for r in samples if r["call"] == "loss_of_Y"}
    assert fraction["loyA"] == pytest.approx(0.4, abs=0.03)
    assert fraction["loyB"] == pytest.approx(1 - 2 ** -0.4, abs=0.03)


def test_a_set_too_small_for_its_own_clusters_takes_the_cohorts():
    rng = random.Random(5)
    small = [sample("s_w", "2", 0.0, 0.0, -2.0, "S"), sample("s_m", "1", 0.99, -0.4, 0.0, "S"),
             sample("s_swap", "2", 0.99, -0.4, 0.0, "S")]
    samples = cohort(rng, "A", 100) + small
    fits = sc.classify(samples)
    assert fits["S"]["F"] is not None and fits["S"]["Y"] is not None
    assert [r["call"] for r in small] == ["concordant", "concordant", "mismatch"]


def test_a_cohort_of_women_only():
    # No men to fit: F's one group is placed by F itself (0: two X), the other at F = 1.
    rng = random.Random(7)
    samples = [sample(f"w{i}", "2", rng.gauss(0, 0.05), rng.gauss(0, 0.04), rng.gauss(-2, 0.1)) for i in range(100)]
    samples.append(sample("man", "2", 0.99, -0.4, 0.0))
    sc.classify(samples)
    assert [r["call"] for r in samples[:-1]] == ["concordant"] * 100
    assert (samples[-1]["inferred_sex"], samples[-1]["call"]) == ("male", "mismatch")


def test_clusters_not_apart_are_no_fit():
    rng = random.Random(9)
    assert sc.fit_two_clusters([rng.gauss(0, 1) for _ in range(500)]) is None
    low, high = sc.fit_two_clusters([rng.gauss(0, 0.1) for _ in range(300)] + [rng.gauss(2, 0.1) for _ in range(30)])
    assert low.centre == pytest.approx(0, abs=0.03) and high.centre == pytest.approx(2, abs=0.05)
    assert low.sd == pytest.approx(0.1, rel=0.2)
