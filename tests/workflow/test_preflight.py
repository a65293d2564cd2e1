"""The preflight of a genome-wide run (workflow/scripts/preflight.py): each mistake users make with
per-chromosome files named from the config alone, with the file and the fix; every mistake of a
config in one list; a correct cohort gives none."""

import os
import shutil
import sys

import pytest
import yaml

from conftest import REPO, SNAKEFILE, binary, run, run_workflow, simulate

sys.path.insert(0, os.path.join(REPO, "workflow", "scripts"))
import preflight  # noqa: E402

CHROMS = ["1", "2", "3"]


@pytest.fixture(scope="module")
def cohort(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("preflight"))
    config = yaml.safe_load(simulate(d))
    return d, config


def fresh(cohort, tmp_path):
    src, config = cohort
    shutil.copytree(os.path.join(src, "data"), os.path.join(tmp_path, "data"))
    return {k: (v.replace("data/", f"{tmp_path}/data/") if isinstance(v, str) else
                [x.replace("data/", f"{tmp_path}/data/") for x in v] if isinstance(v, list) and k == "bgen" else v)
            for k, v in config.items()}


def rewrite(path, edit):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(edit(text))


def sixteen_bits(d, config):
    bgen = f"{d}/data/c.chr2.imputed1"
    r = run(["plink2", "--bgen", bgen + ".bgen", "ref-first", "--sample", bgen + ".sample", "--export", "bgen-1.2",
             "bits=16", "--out", f"{d}/b16"], cwd=d)
    assert r.returncode == 0, r.stdout
    shutil.move(f"{d}/b16.bgen", bgen + ".bgen")


def chr_codes(d, config):
    rewrite(f"{d}/data/c.bim", lambda t: "".join("chr" + line + "\n" for line in t.splitlines()))
    for c in CHROMS:
        for name in os.listdir(f"{d}/data"):
            if name.startswith(f"c.chr{c}."):
                os.rename(f"{d}/data/{name}", f"{d}/data/c.chrchr{c}." + name[len(f"c.chr{c}."):])
    return ["chr" + c for c in CHROMS]


def centimorgans(d, config):
    rewrite(f"{d}/data/c.bim", lambda t: "".join(
        "\t".join(f[:2] + [str(float(f[2]) * 100)] + f[3:]) + "\n" for f in (line.split("\t") for line in t.splitlines())))


def shared_sample(d, config):
    config["haps"] = f"{d}/data/c.chr{{chrom}}.imputed1"
    for c in CHROMS:
        shutil.copy(f"{d}/data/c.chr{c}.phased.haps.gz", f"{d}/data/c.chr{c}.imputed1.haps.gz")


# (mistake, change to a correct cohort, what the message must say)
CASES = [
    ("bgen without .sample", lambda d, c: os.remove(f"{d}/data/c.chr3.imputed2.sample"),
     ["c.chr3.imputed2.sample: not found beside", "needs its .sample"]),
    ("wrong haps template", lambda d, c: c.update(haps=f"{d}/data/c.chr{{chrom}}.haps"),
     ["c.chr1.haps.haps.gz: not found", "config key haps", "(chromosome 1)"]),
    ("template adds chr to chr codes", chr_codes, ["adds chr to the .bim's code chr1", "chrchr1"]),
    ("16-bit BGEN", sixteen_bits, ["c.chr2.imputed1.bgen: 16-bit probabilities", "--export bgen-1.2 bits=8"]),
    ("not an Oxford .sample", lambda d, c: rewrite(f"{d}/data/c.chr1.phased.sample",
                                                   lambda t: t.replace("ID_1 ID_2 missing", "ID_1 ID_2 sex", 1)),
     ["c.chr1.phased.sample: phased .sample header line 1", "ID_1 ID_2 missing"]),
    ("centimorgans in column 3", centimorgans, ["look like centimorgans", "genetic_position_unit: centimorgan"]),
    ("one .sample for phased and imputed", shared_sample, ["share this .sample", "chromosome 1"]),
    ("sample info without its header", lambda d, c: rewrite(f"{d}/data/c.sample_info.txt",
                                                            lambda t: t.split("\n", 1)[1]),
     ["c.sample_info.txt: the first line is 'FAM1 IND1", "must be the header 'ID_1 ID_2 ID_imp genotypingSet"]),
    ("fam and sample info differ", lambda d, c: rewrite(f"{d}/data/c.fam", lambda t: t.replace("IND", "X", 1)),
     ["c.fam: 1 of its 40 samples are not in"]),
]


@pytest.mark.parametrize("name, plant, expected", CASES, ids=[c[0] for c in CASES])
def test_each_mistake_named_with_its_file_and_fix(cohort, tmp_path, name, plant, expected):
    config = fresh(cohort, tmp_path)
    codes = plant(str(tmp_path), config) or CHROMS
    problems = preflight.check(config, codes, {})
    assert problems, name
    assert any(all(e in p for e in expected) for p in problems), problems
    assert all("\n" not in p for p in problems)


def test_correct_cohort_has_no_problem_and_all_mistakes_come_in_one_list(cohort, tmp_path):
    config = fresh(cohort, tmp_path)
    assert preflight.check(config, CHROMS, {}) == []
    d = str(tmp_path)
    os.remove(f"{d}/data/c.chr3.imputed2.sample")
    sixteen_bits(d, config)
    centimorgans(d, config)
    problems = preflight.check(config, CHROMS, {})
    assert len(problems) == 3, problems


def test_relative_path_says_what_it_is_relative_to(cohort, tmp_path, monkeypatch):
    config = fresh(cohort, tmp_path)
    config["sample_info"] = "data/c.sample_info.txt"
    monkeypatch.chdir(tmp_path / "data")
    problems = preflight.check(config, CHROMS, {})
    assert any("data/c.sample_info.txt: not found (relative paths are taken from the directory snakemake runs in, "
               f"{tmp_path}/data)" in p for p in problems), problems


def test_workflow_stops_before_any_job_with_every_mistake_in_one_list(tmp_path):
    """The wired preflight: two mistakes of different files, both named at once, and not one job run
    (no split, no check directory)."""
    w = str(tmp_path)
    config = simulate(w)
    os.remove(f"{w}/data/c.chr3.imputed2.sample")
    centimorgans(w, None)
    r = run_workflow(w, config)
    assert r.returncode != 0
    assert "2 problem(s) with the inputs, nothing run:" in r.stderr, r.stderr
    assert "c.chr3.imputed2.sample: not found beside" in r.stderr
    assert "genetic_position_unit: centimorgan" in r.stderr
    assert "Traceback" not in r.stderr
    assert not os.path.exists(f"{w}/out/split") and not os.path.exists(f"{w}/out/chr1")


def test_workflow_run_from_another_directory_says_what_paths_are_relative_to(tmp_path):
    w = str(tmp_path)
    config = simulate(w)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    path = elsewhere / "config.yaml"
    path.write_text(config + "".join(f'{t}: "{binary(t)}"\n' for t in ("check_inputs", "split_genome", "lrr_summary")))
    snakemake = shutil.which("snakemake", path="/usr/bin")
    r = run([snakemake, "-s", SNAKEFILE, "--configfile", path, "-n"], cwd=elsewhere)
    assert r.returncode != 0
    out = r.stdout + r.stderr
    assert ("data/c.bim: not found (relative paths are taken from the directory snakemake runs in, "
            f"{elsewhere})") in out, out
    assert "data/c.sample_info.txt: not found" in out
    assert "Traceback" not in out
