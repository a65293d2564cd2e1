"""The sex check end to end: the workflow on a small simulated cohort with planted sex faults
writes genome.sex_check.tsv with each planted sample's call, and the report shows and flags them;
the check on parts of that cohort (one sex, a few samples) from the same tables."""

import csv
import gzip
import io
import os
import sys

from conftest import REPO, binary, run, run_workflow

sys.path.insert(0, os.path.join(REPO, "workflow", "scripts"))
import sex_check as sc  # noqa: E402

PLANT = "sex-mismatch:2,xxy:1,x0:1,loss-of-y:1:0.5-0.5"
CALL = {"sex_mismatch": "mismatch", "XXY": "XXY", "X0": "X0", "loss_of_Y": "loss_of_Y"}


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))


def shift_column(path, column, by):
    """One sample's LRR (a column of the variant-by-sample matrix) moved by `by` on every row."""
    with gzip.open(path, "rt") as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    for w in lines:
        try:
            w[column] = "%.3f" % (float(w[column]) + by)
        except ValueError:
            pass  # a missing value stays missing
    with gzip.open(path, "wt") as f:
        f.writelines("\t".join(w) + "\n" for w in lines)


def test_planted_sex_faults_called_listed_and_flagged(tmp_path):
    w = str(tmp_path)
    os.makedirs(os.path.join(w, "data"))
    r = run([binary("simulate_cohort"), "--samples", "300", "--variants", "400", "--chromosomes", "1",
             "--sex-chromosomes", "--sets", "2", "--gzip-matrices", "--seed", "5", "--plant", PLANT,
             "--out-dir", "data", "--prefix", "c", "--check-out", "out"], cwd=w)
    assert r.returncode == 0, r.stderr
    config = r.stdout
    truth = {t["IID"]: t for t in rows(os.path.join(w, "data", "c.truth.tsv"))}
    # An ordinary man whose LRR sits 0.3 lower on every variant (DNA quality): not a loss of Y.
    with open(os.path.join(w, "data", "c.fam")) as f:
        fam = [line.split() for line in f]
    low = next(k for k, v in enumerate(fam) if v[4] == "1" and v[1] not in truth)
    shift_column(os.path.join(w, "data", "c.lrr.txt.gz"), low, -0.3)
    r = run_workflow(w, config)
    assert r.returncode == 0, r.stderr

    out = os.path.join(w, "out")
    with open(os.path.join(out, "genome.sex_check.tsv")) as f:
        assert f.readline().startswith("FID\tIID\tfam_sex\tinferred_sex\tcall\t")
    table = rows(os.path.join(out, "genome.sex_check.tsv"))
    with open(os.path.join(w, "data", "c.sample_info.txt")) as f:
        assert [r["IID"] for r in table] == [line.split()[1] for line in f.readlines()[1:]]
    assert len(truth) == 5
    assert {iid: r["call"] for iid, r in ((r["IID"], r) for r in table) if r["call"] != "concordant"} == \
        {iid: CALL[t["kind"]] for iid, t in truth.items()}
    low_row = next(r for r in table if r["IID"] == fam[low][1])
    assert float(low_row["autosomal_meanLRR"]) < -0.25 and float(low_row["Y_medianLRR"]) < -0.2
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

    # The same tables judged for parts of the cohort, as a study of one sex or a small one would
    # be: each sample keeps its call (set 2's women alone: only the women of one set).
    with open(os.path.join(w, "data", "c.sample_info.txt")) as f:
        info = f.readlines()
    call = {r["IID"]: r["call"] for r in table}
    sex = {v[1]: v[4] for v in fam}
    x_qc = os.path.join(out, "chrX", "check_inputs.sample_qc.txt.gz")
    y = os.path.join(out, "sex_check", "chrY.lrr_summary.tsv")
    sums = [os.path.join(out, "chr1", "check_inputs.sample_qc_sums.txt.gz")]
    parts = {"men": [line for line in info[1:] if sex[line.split()[1]] == "1"],
             "women of set 2": [line for line in info[1:] if sex[line.split()[1]] == "2" and "set2" in line.split()],
             "first 12": info[1:13], "first 15": info[1:16], "first 19": info[1:20]}
    for name, part in parts.items():
        path = os.path.join(w, "part.txt")
        with open(path, "w") as f:
            f.writelines([info[0]] + part)
        got = sc.run(path, os.path.join(w, "data", "c.fam"), x_qc, y, os.path.join(w, "part.tsv"), sums,
                     log=io.StringIO())
        assert {r["IID"]: r["call"] for r in got} == {r["IID"]: call[r["IID"]] for r in got}, name


def test_gzipped_sample_information_gives_the_tables_of_the_plain_one(tmp_path):
    """check_inputs reads a sample information file named .gz as gzip: so do the sex check, the merge
    and the report, and every table and list is that of the plain file's run."""
    w = str(tmp_path)
    os.makedirs(os.path.join(w, "data"))
    r = run([binary("simulate_cohort"), "--samples", "60", "--variants", "120", "--chromosomes", "1",
             "--sex-chromosomes", "--sets", "2", "--gzip-matrices", "--seed", "7", "--plant", "sex-mismatch:2",
             "--out-dir", "data", "--prefix", "c", "--check-out", "out"], cwd=w)
    assert r.returncode == 0, r.stderr
    plain = r.stdout
    info = os.path.join(w, "data", "c.sample_info.txt")
    with open(info, "rb") as fin, gzip.open(info + ".gz", "wb") as fout:
        fout.write(fin.read())
    zipped = plain.replace("c.sample_info.txt", "c.sample_info.txt.gz").replace("out: \"out\"", "out: \"outgz\"")
    assert zipped.count("outgz") == 1 and "c.sample_info.txt.gz" in zipped
    for config in (plain, zipped):
        r = run_workflow(w, config)
        assert r.returncode == 0, r.stdout + r.stderr
    names = ["genome.sex_check.tsv", "summary.tsv", "report.flagged_samples.tsv", "report.flagged_variants.tsv"]
    names += [n for n in os.listdir(os.path.join(w, "out")) if n.startswith("genome.") and n.endswith(".txt.gz")]
    assert len(names) > 6
    for name in names:
        with open(os.path.join(w, "out", name), "rb") as a, open(os.path.join(w, "outgz", name), "rb") as b:
            assert a.read() == b.read(), name
    assert any(r["call"] == "mismatch" for r in rows(os.path.join(w, "outgz", "genome.sex_check.tsv")))
