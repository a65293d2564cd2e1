"""The workflow's flags on a cohort with faults planted by the simulator (--plant, its truth file):
a sample pair swapped in one chromosome's haplotypes is flagged on that chromosome, LRR and theta
rows shifted by one line are named in the summary's notes with their first misaligned .bim line
(within 2 lines), and the same cohort unplanted gets no attention."""

import os

from conftest import binary, read_lines, run, run_workflow, summary_rows


def cohort(workdir, *plant):
    os.makedirs(os.path.join(workdir, "data"))
    r = run([binary("simulate_cohort"), "--samples", "1000", "--variants", "700", "--chromosomes", "3", "--sets", "2",
             "--bgen-files", "1", "--gzip-matrices", "--seed", "5", "--out-dir", "data", "--prefix", "c",
             "--check-out", "out", *plant], cwd=workdir)
    assert r.returncode == 0, r.stderr
    return r.stdout


def truth(workdir):
    """The simulator's truth file: kind, chrom, FID, IID, line, value."""
    lines = read_lines(os.path.join(workdir, "data", "c.truth.tsv"))
    assert lines[0] == b"kind\tchrom\tFID\tIID\tline\tvalue\n"
    return [line.decode().rstrip("\n").split("\t") for line in lines[1:]]


def notes(workdir):
    return {row[0]: (row[1], row[6]) for row in summary_rows(workdir)[1:]}


def test_planted_faults_flagged_where_they_are_and_a_clean_cohort_left_alone(tmp_path):
    clean, planted = str(tmp_path / "clean"), str(tmp_path / "planted")
    r = run_workflow(clean, cohort(clean))
    assert r.returncode == 0, r.stderr
    assert notes(clean) == {c: ("pass", "") for c in ("1", "2", "3")}

    r = run_workflow(planted, cohort(planted, "--plant", "swap:1,lrr-shift:2,theta-shift:3"))
    planted_faults = truth(planted)
    swapped = {t[3] for t in planted_faults if t[0] == "swap"}
    shifts = [(t[0].split("_")[0], t[1], int(t[4])) for t in planted_faults if t[0].endswith("_shift")]
    assert len(swapped) == 2 and len(shifts) == 2
    # Attention is no failure.
    assert r.returncode == 0, r.stderr
    found = notes(planted)
    assert found["1"] == ("pass", "")
    for matrix, chrom, line in shifts:
        status, text = found[chrom]
        assert status == "attention", chrom
        name = {"lrr": "LRR", "theta": "theta"}[matrix]
        at = text.index(f"{name} rows misaligned from .bim line ") + len(f"{name} rows misaligned from .bim line ")
        assert abs(int(text[at:].split()[0]) - line) <= 2, text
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
    screen = page[page.index('id="first-screen"'):page.index('class="cards"')]
    assert 'id="chromosome-notes"' in screen and all(
        f"<b>{t[2]} {t[3]}</b>" in screen for t in planted_faults if t[0] == "swap"), screen
