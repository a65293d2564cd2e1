"""The sex check end to end: the workflow on a small simulated cohort with planted sex faults
writes genome.sex_check.tsv with each planted sample's call, and the report shows and flags them."""

import csv
import os

from conftest import binary, run, run_workflow

PLANT = "sex-mismatch:2,xxy:1,x0:1,loss-of-y:1:0.5-0.5"
CALL = {"sex_mismatch": "mismatch", "XXY": "XXY", "X0": "X0", "loss_of_Y": "loss_of_Y"}


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))


def test_planted_sex_faults_called_listed_and_flagged(tmp_path):
    w = str(tmp_path)
    os.makedirs(os.path.join(w, "data"))
    r = run([binary("simulate_cohort"), "--samples", "300", "--variants", "400", "--chromosomes", "1",
             "--sex-chromosomes", "--sets", "2", "--gzip-matrices", "--seed", "5", "--plant", PLANT,
             "--out-dir", "data", "--prefix", "c", "--check-out", "out"], cwd=w)
    assert r.returncode == 0, r.stderr
    r = run_workflow(w, r.stdout)
    assert r.returncode == 0, r.stderr

    out = os.path.join(w, "out")
    with open(os.path.join(out, "genome.sex_check.tsv")) as f:
        assert f.readline().startswith("FID\tIID\tfam_sex\tinferred_sex\tcall\t")
    table = rows(os.path.join(out, "genome.sex_check.tsv"))
    with open(os.path.join(w, "data", "c.sample_info.txt")) as f:
        assert [r["IID"] for r in table] == [line.split()[1] for line in f.readlines()[1:]]
    truth = {t["IID"]: t for t in rows(os.path.join(w, "data", "c.truth.tsv"))}
    assert len(truth) == 5
    assert {iid: r["call"] for iid, r in ((r["IID"], r) for r in table) if r["call"] != "concordant"} == \
        {iid: CALL[t["kind"]] for iid, t in truth.items()}
    loy = next(r for r in table if r["call"] == "loss_of_Y")
    assert abs(float(loy["loss_of_Y_fraction"]) - 0.5) <= 0.1
    assert all(r["loss_of_Y_fraction"] == "NA" for r in table if r is not loy)

    with open(os.path.join(out, "report.html"), encoding="utf-8") as f:
        page = f.read()
    assert 'id="plot-sex-check"' in page and 'id="sex-check-list"' in page
    flags = rows(os.path.join(out, "report.flagged_samples.tsv"))
    sex_flags = {f["IID"]: f for f in flags if f["reason"].startswith("sex check: ")}
    assert set(sex_flags) == set(truth)
    if "chrom" in flags[0]:
        assert {iid: f["chrom"] for iid, f in sex_flags.items()} == \
            {iid: "Y" if t["kind"] == "loss_of_Y" else "X" for iid, t in truth.items()}
