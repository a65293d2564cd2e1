"""lrr_summary, the sex check's reader of Y: each sample's count, mean and median LRR from one pass
over the matrix, against values computed here."""

import gzip
import random
import statistics

from conftest import binary, run

FAM = "F1 I1 0 0 1 -9\nF2 I2 0 0 2 -9\nF3 I3 0 0 0 -9\nF4 I4 0 0 1 -9\n"


def test_count_mean_and_median_per_sample(tmp_path):
    rng = random.Random(1)
    rows, values = [], [[] for _ in range(4)]
    for m in range(301):
        man, woman = round(rng.gauss(-0.3, 0.2), 4), round(rng.gauss(-2, 0.4), 4)
        # Sample 3: nothing usable (missing in every spelling, infinite); sample 4: below the
        # histogram's range more often than not.
        row = [str(man), str(woman), ["NA", "nan", "inf", "-inf"][m % 4], str(-5.5 if m % 3 else 0.5)]
        rows.append(" ".join(row) + "\n")
        values[0].append(man)
        values[1].append(woman)
    (tmp_path / "y.fam").write_text(FAM)
    with gzip.open(tmp_path / "y.lrr.txt.gz", "wt") as f:
        f.writelines(rows)
    r = run([binary("lrr_summary"), "y.fam", "y.lrr.txt.gz", "out.tsv"], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    lines = [line.split("\t") for line in (tmp_path / "out.tsv").read_text().splitlines()]
    assert lines[0] == ["FID", "IID", "nLRR", "meanLRR", "medianLRR"]
    for row, v in zip(lines[1:3], values):
        assert row[2] == "301"
        assert abs(float(row[3]) - statistics.fmean(v)) < 1e-5
        assert abs(float(row[4]) - statistics.median_low(v)) <= 1 / 64
    assert lines[3] == ["F3", "I3", "0", "NA", "NA"]
    assert lines[4][2] == "301" and float(lines[4][4]) == -4  # the range's end


def test_a_row_with_too_few_or_too_many_entries_or_text_stops_the_run(tmp_path):
    (tmp_path / "y.fam").write_text(FAM)
    for row, message in [("0.1 0.2 0.3", "line 2 has 3 entries; y.fam has 4 samples"),
                         ("0.1 0.2 0.3 0.4 0.5", "line 2 has more than the 4 entries"),
                         ("0.1 0.2 x 0.4", "line 2: not a number: x")]:
        (tmp_path / "y.txt").write_text("0 0 0 0\n" + row + "\n")
        r = run([binary("lrr_summary"), "y.fam", "y.txt", "out.tsv"], cwd=tmp_path)
        assert r.returncode == 1 and message in r.stderr, (row, r.stderr)
        assert not (tmp_path / "out.tsv").exists()


def test_an_output_that_is_an_input_is_refused_and_the_input_kept(tmp_path):
    (tmp_path / "y.fam").write_text(FAM)
    (tmp_path / "y.txt").write_text("0.1 0.2 0.3 0.4\n")
    (tmp_path / "link.tsv").symlink_to("y.txt")
    for out, same in [("y.fam", "y.fam"), ("y.txt", "y.txt"), ("link.tsv", "y.txt"), ("./y.txt", "y.txt")]:
        before = {n: (tmp_path / n).read_bytes() for n in ("y.fam", "y.txt")}
        r = run([binary("lrr_summary"), "y.fam", "y.txt", out], cwd=tmp_path)
        assert r.returncode == 1, out
        assert f"{out} is the same file as {same}" in r.stderr, (out, r.stderr)
        assert {n: (tmp_path / n).read_bytes() for n in before} == before, out
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.tsv", "y.fam", "y.txt"]


def test_written_through_a_temporary_name(tmp_path):
    """A failed run leaves neither the output nor its temporary file; an earlier output stays until
    the new one is whole."""
    (tmp_path / "y.fam").write_text(FAM)
    (tmp_path / "y.txt").write_text("0.1 0.2 0.3 0.4\n")
    (tmp_path / "out.tsv").write_text("earlier\n")
    (tmp_path / "bad.txt").write_text("0.1 0.2 0.3 0.4\n0.1 x 0.3 0.4\n")
    r = run([binary("lrr_summary"), "y.fam", "bad.txt", "out.tsv"], cwd=tmp_path)
    assert r.returncode == 1
    assert (tmp_path / "out.tsv").read_text() == "earlier\n"
    r = run([binary("lrr_summary"), "y.fam", "y.txt", "out.tsv"], cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "out.tsv").read_text().startswith("FID\tIID\tnLRR")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.txt", "out.tsv", "y.fam", "y.txt"]
