"""The workflow's flags on a planted cohort: a sample pair swapped in one chromosome's haplotypes
is flagged on that chromosome, LRR and theta rows shifted by one line are named in the summary's
notes with their first misaligned .bim line, and the same cohort unplanted gets no attention."""

import os

from conftest import read_lines, rewrite_gz_lines, run, run_workflow, binary, summary_rows

# (matrix, chromosome, 0-based .bim line of the first misaligned row)
SHIFTS = [("lrr", "2", 900), ("theta", "3", 1500)]


def cohort(workdir):
    os.makedirs(os.path.join(workdir, "data"))
    r = run([binary("simulate_cohort"), "--samples", "1000", "--variants", "700", "--chromosomes", "3", "--sets", "2",
             "--bgen-files", "1", "--gzip-matrices", "--seed", "5", "--out-dir", "data", "--prefix", "c",
             "--check-out", "out"], cwd=workdir)
    assert r.returncode == 0, r.stderr
    return r.stdout


def plant(workdir):
    """As the simulator's planting: line r carries row r + 1 from r on, the chromosome's last row
    repeated; two samples' lines exchanged in chromosome 1's phased .sample file."""
    data = os.path.join(workdir, "data")
    chroms = [line.split()[0] for line in read_lines(os.path.join(data, "c.bim"))]
    for matrix, chrom, r in SHIFTS:
        last = max(i for i, c in enumerate(chroms) if c == chrom.encode())
        assert chroms[r] == chrom.encode() and r < last
        rewrite_gz_lines(os.path.join(data, f"c.{matrix}.txt.gz"),
                         lambda rows, r=r, last=last: rows[:r] + rows[r + 1:last + 1] + rows[last:])
    sample = os.path.join(data, "c.chr1.phased.sample")
    lines = read_lines(sample)
    lines[10], lines[20] = lines[20], lines[10]
    with open(sample, "wb") as f:
        f.writelines(lines)
    return {lines[10].split()[1].decode(), lines[20].split()[1].decode()}


def notes(workdir):
    return {row[0]: (row[1], row[6]) for row in summary_rows(workdir)[1:]}


def test_planted_faults_flagged_where_they_are_and_a_clean_cohort_left_alone(tmp_path):
    clean, planted = str(tmp_path / "clean"), str(tmp_path / "planted")
    r = run_workflow(clean, cohort(clean))
    assert r.returncode == 0, r.stderr
    assert notes(clean) == {c: ("pass", "") for c in ("1", "2", "3")}

    config = cohort(planted)
    swapped = plant(planted)
    r = run_workflow(planted, config)
    # Attention is no failure.
    assert r.returncode == 0, r.stderr
    found = notes(planted)
    assert found["1"] == ("pass", "")
    for matrix, chrom, line in SHIFTS:
        status, text = found[chrom]
        assert status == "attention", chrom
        name = {"lrr": "LRR", "theta": "theta"}[matrix]
        at = text.index(f"{name} rows misaligned from .bim line ") + len(f"{name} rows misaligned from .bim line ")
        assert abs(int(text[at:].split()[0]) - (line + 1)) <= 2, text
        # The other matrix of that chromosome is aligned.
        other = {"LRR": "theta", "theta": "LRR"}[name]
        assert f"{other} rows misaligned" not in text

    with open(os.path.join(planted, "out", "report.flagged_samples.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    assert rows[0] == ["FID", "IID", "chrom", "reason", "value", "threshold"]
    per_chrom = {(row[1], row[2]) for row in rows[1:] if row[2] != "genome"}
    assert per_chrom == {(iid, "1") for iid in swapped}
    with open(os.path.join(planted, "out", "report.html"), encoding="utf-8") as f:
        page = f.read()
    # The notes and the swap come first, before the cards of the summary.
    assert page.index('id="attention"') < page.index('class="cards"')
