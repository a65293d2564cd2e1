"""Misaligned intensity rows (cireport.alignment, the workflow's summary notes) on arrays whose
theta runs either way with the .bim's first allele, variant by variant, as on real arrays: the
row test on hand-made class statistics, the missingness evidence on hand-made per-variant
records, then healthy and shifted matrices of a simulated cohort run through check_inputs."""

import gzip
import math
import os
import random
import re
import subprocess

import pytest

from cireport import alignment, attention

NAN = math.nan


def row(n, mu, sd):
    r = alignment.Row()
    r.n, r.mu, r.sd = list(n), list(mu), list(sd)
    return r


@pytest.mark.parametrize("n, mu, sd, expected", [
    ((300, 400, 300), (0.05, 0.5, 0.95), (0.03, 0.04, 0.03), True),
    ((300, 400, 300), (0.95, 0.5, 0.05), (0.03, 0.04, 0.03), True),     # the other orientation
    ((900, 90, 0), (0.9, 0.45, NAN), (0.03, 0.04, NAN), True),          # two classes, falling
    ((0, 90, 900), (NAN, 0.4, 0.1), (NAN, 0.04, 0.03), True),
    ((300, 400, 300), (0.2, 0.9, 0.8), (0.03, 0.04, 0.03), False),      # out of order
    # Another variant's row: every class a mixture of its clusters, means close, spread wide.
    ((300, 400, 300), (0.48, 0.5, 0.56), (0.35, 0.36, 0.34), False),
    ((300, 400, 3), (0.48, 0.5, 0.8), (0.35, 0.36, 0.2), False),        # a small class far off by chance
    ((300, 400, 300), (0.1, 0.5, 0.9), (0.25, 0.25, 0.25), False),      # ordered, apart, but not against the spread
    ((300, 400, 300), (0.45, 0.5, 0.55), (0.01, 0.01, 0.01), False),    # well separated, too close in theta
    ((300, 2, 2), (0.05, 0.5, 0.95), (0.03, 0.04, 0.03), None),         # one class with enough samples
])
def test_row_in_place_either_way_round(n, mu, sd, expected):
    assert alignment.theta_in_place(row(n, mu, sd)) == expected


def evidence(seed, step=1, rows=600, shift_from=300, failing=421, quiet=()):
    """variant_evidence's records of one chromosome of 2 sets: each variant's missing LRR and
    theta the same few uncalled samples per set (`failing`: a probe missing in 900), the called
    samples missing either about 1; from `shift_from` on, each line carries the LRR row of the
    variant `step` lines on (1: a row dropped, -1: one inserted), whose missing entries are
    called here. The variants of `quiet` miss no entry at all (as most rows of a real cohort)."""
    rng = random.Random(seed)
    counts = [[0, 0] if i in quiet else [450 if i == failing else rng.randint(0, 4) for _ in range(2)]
              for i in range(rows + 1)]
    variants = []
    for i in range(rows):
        lrr = counts[i + step] if i >= shift_from else counts[i]
        noise = 0 if i in quiet or sum(lrr) + sum(counts[i]) == 0 else sum(rng.random() < 0.001 for _ in range(1000))
        deficit = noise + (sum(lrr) if i >= shift_from else 0)
        sets = {name: (lrr[k], counts[i][k]) for k, name in enumerate(("set1", "set2"))}
        variants.append({"snp": f"rs{i}", "theta_tests": [True, True], "deficit": deficit, "known": True,
                         "lrr": sum(lrr), "theta": sum(counts[i]), "pairs": list(sets.values()), "sets": sets})
    return variants


@pytest.mark.parametrize("step", [1, -1])
def test_healthy_rates_come_from_the_rows_outside_a_shift(step):
    # Over the whole chromosome the shifted half, with the failing probe, raises the mean deficit
    # several times; against that rate healthy rows look shifted and a run starts early.
    variants = evidence(1, step)
    whole = sum(v["deficit"] for v in variants) / len(variants)
    healthy = sum(v["deficit"] for v in variants[:300]) / 300
    assert whole > 3 * healthy
    assert alignment.deficit_rate(variants) == pytest.approx(healthy, rel=0.05)
    assert alignment.differ_rates(variants)[0] < 0.05
    found = alignment.misaligned_runs(variants)
    assert [run[:3] for run in found] == [("LRR", 300, 600)]


@pytest.mark.parametrize("scores, start, end, expected", [
    ([-5, 0, 0, 1.5, 40, 1, -9], 3, 6, (1, 4)),     # the even rows before it, and its first step
    ([-5, 0.5, -1.5, 40, -9], 3, 4, (1, 3)),        # within the margin summed, not row by row
    ([-5, -3, 40, 9, -2], 2, 4, (2, 2)),            # every neighbour costs more than the margin
])
def test_start_range_holds_the_starts_within_the_margin(scores, start, end, expected):
    assert alignment.best_segment(scores)[:2] == (start, end)
    assert alignment.start_range(scores, start, end) == expected


@pytest.mark.parametrize("seed, step", [(1, 1), (2, 1), (3, -1)])
def test_shift_among_rows_without_missing_entries_named_with_its_range(seed, step):
    # Rows 270-329 miss nothing: the shift from 300 leaves no trace before 330, and the note must
    # not pretend to know the start better than from 270 to 330; the rows missing nothing must
    # not pull the start to 270 either.
    quiet = range(270, 330)
    found = alignment.misaligned_runs(evidence(seed, step, quiet=quiet))
    assert len(found) == 1
    matrix, start, end, _, first, last = found[0]
    assert matrix == "LRR" and end >= 590
    assert first <= 300 <= last and first <= start <= last
    assert first >= 269 and last <= 331, (first, last)
    assert last - first >= 40, (first, last)


@pytest.mark.parametrize("own, following, deficit, shifted", [
    ((2, 0), 2, 1, True),     # its missing LRR are the next variant's (next line's theta), one called here
    ((4, 4), 0, 0, False),    # they are its own theta's, the next line's differ
    ((6, 6), 6, 0, False),    # the next line agrees too, but none of them is called here
])
def test_lrr_count_is_weighed_against_both_theta_rows_it_could_belong_to(own, following, deficit, shifted):
    def variant(lrr, theta, deficit):
        sets = {"set1": (lrr, theta)}
        return {"known": True, "deficit": deficit, "lrr": lrr, "theta": theta, "pairs": [(lrr, theta)],
                "sets": sets}
    line, after = variant(*own, deficit), variant(following, following, 1)
    score = alignment.lrr_scores([line, after], 1.0, (0.35, 0.7))[0]
    assert (score > 1) if shifted else (score < -1), score


def named_range(text, matrix):
    """(first line, last line or None) a note gives for the start of `matrix`'s misaligned rows."""
    m = re.search(matrix + r" rows misaligned from \.bim line (\d+) \([^()]*?"
                  r"(?:; the first misaligned line between \d+ and (\d+))?\)", text)
    return int(m.group(1)), (int(m.group(2)) if m.group(2) else None)


def simulate(sim, d, seed, samples=1000, variants=600):
    r = subprocess.run([sim, "--samples", str(samples), "--variants", str(variants), "--sets", "2",
                        "--bgen-files", "1", "--seed", str(seed), "--out-dir", d, "--prefix", "c"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return os.path.join(d, "c")


def rewrite(path, edit):
    with open(path) as f:
        lines = f.read().splitlines()
    with open(path, "w") as f:
        f.write("\n".join(edit(lines)) + "\n")


def flip_half(lines, seed):
    """theta = 1 - theta on a random half of the variants: the array's A/B allele unrelated to
    the .bim's order."""
    rng = random.Random(seed)
    return [" ".join(v if v == "NA" else "%g" % (1 - float(v)) for v in line.split()) if rng.random() < 0.5
            else line for line in lines]


def shift_from(line):
    """Line `line` (from 1) and every later one carries the next variant's row; the last row twice."""
    return lambda lines: lines[:line - 1] + lines[line:] + lines[-1:]


def snp_stats(check, ex, out):
    r = subprocess.run([check, out, ex + ".sample_info.txt", ex, ex + ".lrr.txt", ex + ".theta.txt",
                        ex + ".phased", ex + ".imputed1.bgen"], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout[-2000:]
    with gzip.open(out + ".snp_stats.txt.gz", "rt") as f:
        return [line.rstrip("\n").split("\t") for line in f]


@pytest.fixture(scope="module")
def random_orientation(binaries, tmp_path_factory):
    """snp_stats of one simulated chromosome with theta flipped on a random half of its variants:
    healthy, with the LRR rows shifted from line 300 on, and with the theta rows from line 200."""
    check, sim = binaries
    d = str(tmp_path_factory.mktemp("orientation"))
    ex = simulate(sim, d, seed=4)
    rewrite(ex + ".theta.txt", lambda lines: flip_half(lines, 4))
    tables = {"healthy": snp_stats(check, ex, os.path.join(d, "healthy"))}
    for name, matrix, line in (("lrr", "lrr", 300), ("theta", "theta", 200)):
        path = f"{ex}.{matrix}.txt"
        with open(path) as f:
            kept = f.read()
        rewrite(path, shift_from(line))
        tables[name] = snp_stats(check, ex, os.path.join(d, name))
        with open(path, "w") as f:
            f.write(kept)
    return tables, attention.set_sizes(ex + ".sample_info.txt")


def test_random_orientation_healthy_scores_nothing_and_shifts_are_named_where_they_start(random_orientation):
    tables, sizes = random_orientation
    # Three chromosomes of one genome, as the merge step reads them: the healthy rates are the
    # chromosomes' medians.
    chroms = {"1": tables["healthy"], "2": tables["lrr"], "3": tables["theta"]}
    snps = [f[0] for f in tables["healthy"][1:]]
    lines = {(c, snp): k for c in chroms for k, snp in enumerate(dict.fromkeys(snps), 1)}
    assert len(lines) == 3 * len(snps) // 2
    notes = attention.misaligned_notes(chroms.items(), sizes, lines)
    assert "1" not in notes
    for chrom, matrix, other, line in (("2", "LRR", "theta", 300), ("3", "theta", "LRR", 200)):
        text = "; ".join(notes.get(chrom, []))
        start = f"{matrix} rows misaligned from .bim line "
        assert start in text, (chrom, text)
        first, last = named_range(text, matrix)
        assert first <= line <= last if last is not None else abs(first - line) <= 2, text
        assert f"{other} rows misaligned" not in text, text
    # The healthy chromosome on its own: its theta rows score far below a note.
    found, variants = alignment.find_misaligned(alignment.parse_rows(tables["healthy"], sizes))
    assert found == []
    best = alignment.best_segment(alignment.theta_scores(variants))
    assert best is None or best[2] < alignment.MIN_SCORE / 3


def test_exact_counts_agree_with_the_fractions_and_must_line_up(binaries, tmp_path):
    check, sim = binaries
    ex = simulate(sim, str(tmp_path), seed=4)
    out = str(tmp_path / "run")
    r = subprocess.run([check, out, ex + ".sample_info.txt", ex, ex + ".lrr.txt", ex + ".theta.txt",
                        ex + ".phased", ex + ".imputed1.bgen"], capture_output=True, text=True,
                       env=dict(os.environ, CHECK_INPUTS_RUN_RECORD="1"))
    assert r.returncode == 0, r.stdout[-2000:]
    read = lambda t: [line.rstrip("\n").split("\t") for line in gzip.open(f"{out}.{t}.txt.gz", "rt")]  # noqa: E731
    stats, counts = read("snp_stats"), read("snp_counts")
    exact = alignment.parse_rows(stats, {}, counts)
    guessed = alignment.parse_rows(stats, attention.set_sizes(ex + ".sample_info.txt"))
    as_tuple = lambda rows: [(size, r.snp, r.set, r.miss_lrr, r.miss_theta, r.miss_geno) for size, r in rows]  # noqa: E731
    assert as_tuple(exact) == as_tuple(guessed)
    # The simulator leaves entries missing: the comparison is not one of zeros.
    assert sum(r.miss_lrr + r.miss_geno for _, r in exact) > 0
    # Counts one row off are refused, not paired with the wrong variant.
    with pytest.raises(ValueError):
        alignment.parse_rows(stats, {}, counts[:1] + counts[2:] + counts[1:2])
