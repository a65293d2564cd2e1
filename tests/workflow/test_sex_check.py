"""The sex check's calls (workflow/scripts/sex_check.py) on hand-made statistics: no snakemake and
no binaries, in the quick suite."""

import math
import os
import random
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "workflow", "scripts"))
import sex_check as sc  # noqa: E402
import sex_fit as sf  # noqa: E402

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


def sample(iid, fam_sex, f, x_lrr, y, gset="A", level=0.0):
    """A sample's statistics as the check reads them; level its autosomal mean LRR."""
    return {"FID": "F", "IID": iid, "fam_sex": fam_sex, "genotypingSet": gset, "X_F": f,
            "X_meanLRR": x_lrr + level, "Y_medianLRR": y + level, "X_relLRR": x_lrr, "Y_relLRR": y}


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
    fits, _ = sc.classify(samples)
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


def test_a_set_of_one_sex_keeps_its_own_y_level():
    # Set M holds men only, their Y reading 0.3 higher than set A's: a man of M at A's level has
    # lost Y in a fifth of his cells, which the cohort's men would not show.
    rng = random.Random(11)
    men = [sample(f"m{i}", "1", 1 - rng.choice([0, 0, 1, 2]) / 60, -0.4, rng.gauss(0.3, 0.04), "M") for i in range(60)]
    loy = sample("loy", "1", 1.0, -0.4, 0.0, "M")
    samples = cohort(rng, "A", 100) + men + [loy]
    fits, _ = sc.classify(samples)
    assert fits["M"]["Y"][1].centre == pytest.approx(0.3, abs=0.02)
    assert {r["call"] for r in men} == {"concordant"}
    assert loy["call"] == "loss_of_Y" and loy["loss_of_Y_fraction"] == pytest.approx(1 - 2 ** -0.3, abs=0.03)


def test_a_mixed_set_too_small_to_split_takes_the_cohorts_levels():
    # 9 men (one low, one with a loss of Y) and 7 women, too few to split: the median of the
    # set's Y falls among its lowest men, no level to judge them by.
    rng = random.Random(17)
    small = [man(rng, f"s_m{i}", gset="S") for i in range(8)] + [woman(rng, f"s_w{i}", gset="S") for i in range(7)]
    small[0]["Y_relLRR"] = -0.12
    loy = sample("s_loy", "1", 1.0, -0.4, -0.415, "S")   # Y lost in 25 % of cells
    samples = cohort(rng, "A", 100) + small + [loy]
    fits, whole = sc.classify(samples)
    assert fits["S"]["Y"] == whole["Y"]
    assert {r["call"] for r in small} == {"concordant"} and loy["call"] == "loss_of_Y"


def test_clusters_not_apart_are_no_fit():
    rng = random.Random(9)
    assert sf.two_groups([rng.gauss(0, 1) for _ in range(500)], sf.F_AXIS, 10) is None
    low, high = sf.two_groups([rng.gauss(0, 0.1) for _ in range(300)] + [rng.gauss(2, 0.1) for _ in range(30)],
                              sf.Y_AXIS, 10)
    assert low.centre == pytest.approx(0, abs=0.03) and high.centre == pytest.approx(2, abs=0.05)
    assert low.sd == pytest.approx(0.1, rel=0.2)
    # Men's F in steps of one heterozygous call: groups of one sex never 0.5 apart, however
    # tight each step is.
    men_f = [1.0] * 40 + [1 - 1 / 60] * 30 + [1 - 2 / 60] * 20 + [1 - 3 / 60] * 6
    assert sf.two_groups(men_f, sf.F_AXIS, 4) is None


# Cohorts of other shapes. Men's F moves in whole heterozygous calls (here of 60 expected: most
# men 0 or 1), women's spreads; Y's medians come in lrr_summary's steps of 1/64.
def man(rng, iid, fam_sex="1", gset="A"):
    return sample(iid, fam_sex, 1 - rng.choice([0] * 5 + [1] * 4 + [2]) / 60, rng.gauss(-0.4, 0.02),
                  round(rng.gauss(0, 0.04) * 64) / 64, gset)


def woman(rng, iid, fam_sex="2", gset="A"):
    return sample(iid, fam_sex, rng.gauss(0, 0.06), rng.gauss(0, 0.02), round(rng.gauss(-2, 0.1) * 64) / 64, gset)


def men_and_women(rng, men, women):
    return [man(rng, f"m{i}") for i in range(men)] + [woman(rng, f"w{i}") for i in range(women)]


def constant(rows, key, value):
    for r in rows:
        r[key] = value
    return rows


PLANTED_AMONG_MEN = [  # (sample, expected call): what a men-only cohort must still find
    (sample("swap", "1", 0.02, 0.0, -2.0), ("female", "mismatch")),
    (sample("xxy", "1", -0.03, 0.0, 0.0), ("XXY", "XXY")),
    (sample("loy", "1", 1.0, -0.4, -0.515), ("male", "loss_of_Y")),   # 30 % of cells
]
# Men with two X enough to make a group of their own on F: Y, one group, still tells a woman.
FOUR_XXY_AMONG_MEN = [(sample(f"xxy{i}", "1", 0.02 * i, 0.0, 0.0), ("XXY", "XXY")) for i in range(4)] + [
    (sample("swap", "1", 0.02, 0.0, -2.0), ("female", "mismatch"))]
PLANTED_AMONG_WOMEN = [
    (sample("swap", "2", 0.99, -0.4, 0.0), ("male", "mismatch")),
    (sample("x0", "2", 0.98, -0.4, -2.0), ("X0", "X0")),
]
# Enough one-X samples for a group on F, women's Y all but two: Y still tells X0 from a man.
X0_AND_MEN_AMONG_WOMEN = [(sample(f"x0{i}", "2", 1 - 0.01 * i, -0.4, -2.0), ("X0", "X0")) for i in range(3)] + [
    (sample(f"swap{i}", "2", 0.99, -0.4, 0.0), ("male", "mismatch")) for i in range(2)]


@pytest.mark.parametrize("shape, make, planted", [
    ("96 men", lambda rng: men_and_women(rng, 96, 0), PLANTED_AMONG_MEN),
    ("96 women", lambda rng: men_and_women(rng, 0, 96), PLANTED_AMONG_WOMEN),
    ("96 men, 4 XXY", lambda rng: men_and_women(rng, 96, 0), FOUR_XXY_AMONG_MEN),
    ("96 women, 3 X0, 2 men", lambda rng: men_and_women(rng, 0, 96), X0_AND_MEN_AMONG_WOMEN),
    ("an array whose Y reads alike in both sexes",
     lambda rng: [dict(r, Y_relLRR=rng.gauss(0, 0.05)) for r in men_and_women(rng, 40, 40)], []),
    ("12 of both sexes", lambda rng: men_and_women(rng, 6, 6), []),
    ("15 of both sexes", lambda rng: men_and_women(rng, 8, 7), []),
    ("19 of both sexes", lambda rng: men_and_women(rng, 10, 9), []),
    ("11 of both sexes and a swap", lambda rng: men_and_women(rng, 6, 5),
     [(sample("swap", "2", 1.0, -0.4, 0.0), ("male", "mismatch"))]),
    ("9 men, 1 woman", lambda rng: men_and_women(rng, 9, 1), []),
    ("3 men", lambda rng: men_and_women(rng, 3, 0), []),
    ("1 woman", lambda rng: men_and_women(rng, 0, 1), []),
    ("constant X LRR", lambda rng: constant(men_and_women(rng, 60, 60), "X_relLRR", 0.0), []),
    ("12 with equal Y medians", lambda rng: constant(men_and_women(rng, 6, 0), "Y_relLRR", 0.0)
     + constant(men_and_women(rng, 0, 6), "Y_relLRR", -2.0), []),
    ("10 men with equal Y medians", lambda rng: constant(men_and_women(rng, 10, 0), "Y_relLRR", 0.0),
     [(sample("loy", "1", 1.0, -0.4, -0.515), ("male", "loss_of_Y"))]),
    ("no F: X LRR alone", lambda rng: constant(men_and_women(rng, 40, 40), "X_F", NAN), []),
    ("no F, men only", lambda rng: constant(men_and_women(rng, 40, 0), "X_F", NAN), []),
    ("no Y", lambda rng: constant(men_and_women(rng, 40, 40), "Y_relLRR", NAN), []),
    ("no X, men only", lambda rng: constant(constant(men_and_women(rng, 30, 0), "X_F", NAN), "X_relLRR", NAN), []),
])
def test_every_cohort_shape_gets_the_calls_of_its_data(shape, make, planted):
    rng = random.Random(len(shape))
    healthy = make(rng)
    samples = healthy + [dict(p) for p, _ in planted]
    sc.classify(samples)
    # Every healthy sample is its recorded sex; every planted one gets its call.
    assert [(r["IID"], r["inferred_sex"], r["call"]) for r in healthy] == \
        [(r["IID"], "male" if r["fam_sex"] == "1" else "female", "concordant") for r in healthy]
    assert [(r["inferred_sex"], r["call"]) for r in samples[len(healthy):]] == [c for _, c in planted]


@pytest.mark.parametrize("make, note", [
    (lambda rng: constant(constant(constant(men_and_women(rng, 5, 5), "X_F", NAN), "X_relLRR", NAN), "Y_relLRR", NAN),
     "fewer than 50 X calls"),
    (lambda rng: [sample("only", "0", NAN, NAN, NAN)], "fewer than 50 X calls"),
    # F halfway for everyone and no recorded sex: nothing tells which sex the one group is.
    (lambda rng: [sample(f"s{i}", "0", 0.5 + rng.gauss(0, 0.02), -0.2, NAN) for i in range(30)], "tells neither sex"),
])
def test_no_usable_data_is_undetermined_with_the_reason(make, note):
    samples = make(random.Random(1))
    sc.classify(samples)
    assert {r["call"] for r in samples} == {"undetermined"}
    assert all(note in r["note"] for r in samples), samples[0]["note"]


def write_inputs(d, rows):
    """The sex check's input files for rows (iid, fam_sex, F, X LRR and Y LRR against the level,
    level, X calls): sample information, .fam, X's sample_qc, Y's summary and two autosomes'
    sums tables, whose LRR counts differ so that only a pooled mean gives the level."""
    import gzip
    from cireport import columns

    def gz(name, header, lines):
        with gzip.open(os.path.join(d, name), "wt") as f:
            f.write("\t".join(header) + "\n" + "".join("\t".join(map(str, w)) + "\n" for w in lines))
        return os.path.join(d, name)

    with open(os.path.join(d, "info.txt"), "w") as f:
        f.write("FID IID genotypingSet\n" + "".join(f"F {r[0]} A\n" for r in rows))
    with open(os.path.join(d, "c.fam"), "w") as f:
        f.write("".join(f"F {r[0]} 0 0 {r[1]} -9\n" for r in rows))
    given = ["FID", "IID", "nCalled", "nHet", "expHet", "nLRR", "meanLRR"]
    qc = [["F", iid, calls, round(300 * (1 - f)), 300, 800, x + level] + ["NA"] * (len(columns.SAMPLE_QC) - 7)
          for iid, _, f, x, _, level, calls in rows]
    x_qc = gz("x.sample_qc.txt.gz", given + [c for c in columns.SAMPLE_QC if c not in given], qc)
    with open(os.path.join(d, "y.tsv"), "w") as f:
        f.write("FID\tIID\tnLRR\tmeanLRR\tmedianLRR\n"
                + "".join(f"F\t{r[0]}\t200\t{r[4] + r[5]}\t{r[4] + r[5]}\n" for r in rows))
    rest = ["0"] * (len(columns.SAMPLE_QC_SUMS) - 5)
    sums = [gz(f"chr{c}.sums.txt.gz", columns.SAMPLE_QC_SUMS,
               [["F", r[0], n, repr(n * (r[5] + shift)), 0] + rest for r in rows])
            for c, n, shift in ((1, 3000, 0.01), (2, 1000, -0.03))]
    return [os.path.join(d, "info.txt"), os.path.join(d, "c.fam"), x_qc, os.path.join(d, "y.tsv")], sums


def test_x_and_y_against_the_samples_own_level(tmp_path):
    # Levels spread as DNA quality makes them (SD 0.05); three samples with a level of their own.
    rng = random.Random(13)
    rows = []
    for i in range(100):
        rows.append((f"w{i}", "2", rng.gauss(0, 0.05), rng.gauss(0, 0.02), rng.gauss(-2, 0.1), rng.gauss(0, 0.05), 900))
        rows.append((f"m{i}", "1", rng.choice([0, 1, 2]) / 300, rng.gauss(-0.4, 0.02), rng.gauss(0, 0.03),
                     rng.gauss(0, 0.05), 900))
    rows += [("low", "1", 0.0, -0.4, 0.0, -0.25, 900),        # an ordinary man, LRR low everywhere
             ("lowloy", "1", 0.0, -0.4, -0.515, -0.2, 900),    # Y lost in 30 % of cells, LRR low too
             ("lowwoman", "2", 0.0, 0.0, -2.0, -0.4, 900),     # her X's LRR at a man's, as is all her LRR
             ("fewlow", "2", 0.0, 0.0, -2.0, -0.4, 20)]        # too few X calls for F: X's LRR decides
    rows = [(i, s, 1 - f if s == "1" else f, x, y, lv, n) for i, s, f, x, y, lv, n in rows]
    inputs, sums = write_inputs(str(tmp_path), rows)
    out = str(tmp_path / "sex_check.tsv")
    log = tmp_path / "log.txt"
    with open(log, "w") as f:
        sc.run(*inputs, out, sums, log=f)
    table = {r["IID"]: r for r in sc.read_table(out)}
    assert [c for c in sc.read_table(out)[0]] == sc.COLUMNS
    assert {iid: table[iid]["call"] for iid in ("low", "lowloy", "lowwoman", "fewlow")} == \
        {"low": "concordant", "lowloy": "loss_of_Y", "lowwoman": "concordant", "fewlow": "concordant"}
    assert {r["call"] for iid, r in table.items() if iid[0] in "wm"} == {"concordant"}
    assert float(table["lowloy"]["loss_of_Y_fraction"]) == pytest.approx(0.3, abs=0.04)
    assert float(table["low"]["autosomal_meanLRR"]) == pytest.approx(-0.25, abs=1e-9)
    assert table["low"]["autosomal_nLRR"] == "4000"
    # Without the sums the LRR are taken as they are, and the log says so.
    with open(log, "w") as f:
        sc.run(*inputs, out, [], log=f)
    assert "taken as they are" in log.read_text()
    assert sc.read_table(out)[-3]["autosomal_meanLRR"] == "NA"


def test_degenerate_cohorts_get_a_call_and_never_a_traceback():
    # Sizes 0 to 30, values of one sex or both, repeated, constant or missing in any mix.
    rng = random.Random(21)
    for _ in range(400):
        n = rng.randrange(31)
        pool = {k: [rng.choice([NAN, 0.0, 1.0, rng.random()]) for _ in range(3)] for k in ("X_F", "X_relLRR", "Y_relLRR")}
        samples = []
        for i in range(n):
            r = (man if rng.random() < 0.5 else woman)(rng, f"s{i}", rng.choice("120"), rng.choice("AB"))
            for k, values in pool.items():
                if rng.random() < 0.4:
                    r[k] = rng.choice(values)
            samples.append(r)
        sc.classify(samples, use_y=rng.random() < 0.9)
        for r in samples:
            assert r["call"] in sc.CALLS
            assert (r["note"] != "NA") == (r["call"] == "undetermined")
            assert math.isnan(r["loss_of_Y_fraction"]) == (r["call"] != "loss_of_Y")
