"""The report's first screen and the files beside it, on the real workflow's output for a cohort
with planted faults: the decisions per sample, the exclusion lists read by plink2, and the
MultiQC files read by the real multiqc."""

import gzip
import html
import json
import os
import re
import shutil
import subprocess

import pytest

from conftest import FAILED_CHROM, read_tsv

pytestmark = pytest.mark.usefixtures("planted_workflow")


def out_file(run, name):
    return os.path.join(run["out"], "report." + name)


@pytest.fixture(scope="module")
def decisions(planted_workflow):
    rows = read_tsv(out_file(planted_workflow, "sample_decisions.tsv"))
    return {(r["FID"], r["IID"]): r for r in rows}, rows


def test_the_workflow_fails_on_the_cut_bgen_and_still_writes_the_report(planted_workflow):
    assert planted_workflow["status"] != 0
    assert os.path.exists(out_file(planted_workflow, "html")), planted_workflow["log"]


def test_each_planted_sample_once_with_its_reasons(planted_workflow, decisions):
    by_sample, rows = decisions
    assert len(rows) == len(by_sample), "a sample in two rows"
    expected = {  # truth kind -> (decision, what its reasons must say, with the .bim's code)
        "swap": ("review", r"chr1: array vs phased discordance on this chromosome"),
        "contaminated": ("exclude", r"genome-wide: DNA contamination 0\.\d+"),
        "sex_mismatch": ("exclude", r"chr23: sex check: mismatch"),
        "loss_of_Y": ("review", r"chr24: sex check: loss_of_Y"),
    }
    planted = [t for t in planted_workflow["truth"] if t["kind"] in expected]
    assert {t["kind"] for t in planted} == set(expected)
    for t in planted:
        row = by_sample.get((t["FID"], t["IID"]))
        assert row is not None, t
        decision, reason = expected[t["kind"]]
        assert row["decision"] == decision, (t, row)
        assert re.search(reason, row["reasons"]), (t, row)
    # The swap pair names each other, in both rows.
    a, b = [(t["FID"], t["IID"]) for t in planted if t["kind"] == "swap"]
    assert f"swapped with {b[0]} {b[1]}?" in by_sample[a]["reasons"]
    assert f"swapped with {a[0]} {a[1]}?" in by_sample[b]["reasons"]
    # Every sample of the flag list is in the decisions, and nothing else; each of its flags in its
    # reasons with the chromosome and the value.
    flags = read_tsv(out_file(planted_workflow, "flagged_samples.tsv"))
    assert {(r["FID"], r["IID"]) for r in flags} == set(by_sample)
    for r in flags:
        reasons = by_sample[(r["FID"], r["IID"])]["reasons"].split(" | ")
        where = "genome-wide" if r["chrom"] == "genome" else "chr" + r["chrom"]
        assert any(re.match(rf"({where}|chr[^:]*\b{re.escape(where)}\b[^:]*): {re.escape(r['reason'])} .*"
                            rf"{re.escape(r['value'])} \({re.escape(r['threshold'])}\)", x) for x in reasons), r
    # Exclusions first.
    order = [r["decision"] for r in rows]
    assert order == sorted(order, key=lambda d: d != "exclude")


def test_flag_lists_name_the_bim_codes(planted_workflow):
    chroms = {r["chrom"] for r in read_tsv(out_file(planted_workflow, "flagged_samples.tsv"))}
    assert chroms & {"23", "24"} and not chroms & {"X", "Y"}, chroms


def test_first_screen_failed_chromosome_then_notes_then_samples(planted_workflow, decisions):
    with open(out_file(planted_workflow, "html"), encoding="utf-8") as f:
        page = f.read()
    screen = page[page.index('id="first-screen"'):]
    screen = screen[: screen.index("</div>")]
    assert f"failed: chromosome {FAILED_CHROM}" in screen
    # The whole ERROR of the failed chromosome, as its log has it.
    with open(os.path.join(planted_workflow["out"], f"chr{FAILED_CHROM}", "check_inputs.log")) as f:
        error = next(line.rstrip("\n") for line in f if line.startswith("ERROR: "))
    assert html.escape(error) in screen
    at = [screen.index(f'id="{i}"') for i in ("failed-chromosomes", "chromosome-notes", "decisions-exclude",
                                               "decisions-review")]
    assert at == sorted(at)
    assert re.search(r"chr2</b> \(attention\): LRR rows misaligned from \.bim line \d+", screen)
    # One line per sample, every decision of the file on the screen (fewer than the cap here).
    _, rows = decisions
    lines = re.findall(r"<li><b>([^<]*)</b>: ", screen[screen.index('id="decisions-exclude"'):
                                                       screen.index('id="variants-first"')])
    assert lines == [f"{r['FID']} {r['IID']}" for r in rows]


def test_plink2_reads_the_exclusion_lists(planted_workflow, tmp_path, decisions):
    plink2 = shutil.which("plink2")
    if plink2 is None:
        pytest.skip("plink2 is not installed")
    samples = out_file(planted_workflow, "exclude_samples.txt")
    variants = out_file(planted_workflow, "exclude_variants.txt")
    with open(variants) as f:
        excluded = set(f.read().split())
    # The misaligned LRR range of chromosome 2 is in the list, from the note's .bim line to the end
    # of the chromosome.
    summary = {r["chrom"]: r for r in read_tsv(os.path.join(planted_workflow["out"], "summary.tsv"))}
    m = re.search(r"LRR rows misaligned from \.bim line (\d+) \(\S+; (\d+) variants", summary["2"]["notes"])
    with open(planted_workflow["bim"]) as f:
        bim = [line.split()[1] for line in f]
    first, count = int(m.group(1)), int(m.group(2))
    assert set(bim[first - 1: first - 1 + count]) <= excluded
    prefix = str(tmp_path / "kept")
    proc = subprocess.run([plink2, "--bfile", os.path.join(planted_workflow["dir"], "data", "c"), "--remove", samples,
                           "--exclude", variants, "--make-just-fam", "--make-just-bim", "--out", prefix],
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    by_sample, _ = decisions
    to_exclude = {k for k, r in by_sample.items() if r["decision"] == "exclude"}
    with open(os.path.join(planted_workflow["dir"], "data", "c.fam")) as f:
        fam = [tuple(line.split()[:2]) for line in f]
    with open(prefix + ".fam") as f:
        kept = [tuple(line.split()[:2]) for line in f]
    assert kept == [s for s in fam if s not in to_exclude] and to_exclude
    with open(prefix + ".bim") as f:
        assert [line.split()[1] for line in f] == [v for v in bim if v not in excluded]


def test_multiqc_finds_our_section(planted_workflow, tmp_path):
    multiqc = shutil.which("multiqc")
    if multiqc is None:
        pytest.skip("multiqc is not installed")
    proc = subprocess.run([multiqc, "-q", "-f", "-o", str(tmp_path), planted_workflow["out"]],
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    with open(tmp_path / "multiqc_data" / "multiqc_data.json") as f:
        data = json.load(f)
    with gzip.open(os.path.join(planted_workflow["out"], "genome.sample_qc.txt.gz"), "rt") as f:
        samples = sum(1 for _ in f) - 1
    general = [s for s in data["report_general_stats_data"] if any("contamination" in str(v) for v in s.values())]
    assert len(general) == 1 and len(general[0]) == samples
    chromosomes = data["report_saved_raw_data"]["multiqc_check_inputs_chromosomes-plot"]
    summary = read_tsv(os.path.join(planted_workflow["out"], "summary.tsv"))
    assert sorted(chromosomes) == sorted("chr" + r["chrom"] for r in summary)
    assert chromosomes["chr" + FAILED_CHROM]["status"] == "fail"
