"""The decision per sample from its flags, the notes of the summary and the swap pairs; the notes
of a summary cell apart; a chromosome directory's .bim code; a whole multi-line ERROR."""

import os
import subprocess

import pandas as pd
import pytest

from conftest import _run_check, read_tsv, run_report
from cireport import decisions as dc
from cireport import exports, firstscreen, tables
from cireport.flags import GENOME, SAMPLE_FLAG_COLUMNS

MISALIGNED_THETA = {"chrom": "3", "notes": "theta rows misaligned from .bim line 40 (rs9; 60 variants of the "
                                           "chromosome from there, score 900)"}


def flags(*rows):
    return pd.DataFrame([(f"F{s}", f"I{s}", chrom, reason, "0.5", "> 0.1") for s, chrom, reason in rows],
                        columns=SAMPLE_FLAG_COLUMNS)


@pytest.mark.parametrize("rows, summary, swapped, decision, says", [
    ([(1, GENOME, "high missGeno")], None, {}, "exclude", "genome-wide: high missGeno 0.5 (> 0.1)"),
    ([(1, GENOME, "noisy LRR (high sdLRR)")], None, {}, "exclude", "noisy LRR"),
    ([(1, GENOME, "array vs imputed correlation low (swap?)")], None, {}, "exclude", "genome-wide"),
    # A swap in one chromosome's file: the array is fine, the file is to fix.
    ([(1, "4", "array vs phased discordance on this chromosome (swap?)")], None, {}, "review", "chr4:"),
    # Its genome-wide discordance is that swap averaged: no exclusion of its own.
    ([(1, "4", "array vs phased discordance on this chromosome (swap?)"),
      (1, GENOME, "array vs phased discordance (swap?)")], None, {("4", ("F1", "I1")): ("F2", "I2")}, "review",
     "chr4: array vs phased discordance on this chromosome (swap?) 0.5 (> 0.1); swapped with F2 I2? | genome-wide"),
    # Without a pair found, a genome-wide discordance stays an exclusion.
    ([(1, "4", "array vs phased discordance on this chromosome (swap?)"),
      (1, GENOME, "array vs phased discordance (swap?)")], None, {}, "exclude", "genome-wide"),
    ([(1, GENOME, "DNA contamination")], None, {}, "exclude", "contamination"),
    # Read from a matrix misaligned somewhere: to read again after the fix, not to exclude.
    ([(1, GENOME, "DNA contamination")], [MISALIGNED_THETA], {}, "review", "theta rows misaligned on chr3"),
    ([(1, GENOME, "high missGeno")], [MISALIGNED_THETA], {}, "exclude", "missGeno"),
    ([(1, "23", "sex check: mismatch: recorded sex disagrees")], None, {}, "exclude", "chr23: sex check"),
    ([(1, "24", "sex check: loss_of_Y: mosaic loss of Y")], None, {}, "review", "chr24"),
    ([(1, GENOME, "LRR waves (high lrrAutocorr)")], None, {}, "review", "waves"),
    ([(1, GENOME, "a reason added later")], None, {}, "review", "a reason added later"),
    # One exclusion among reviews excludes.
    ([(1, GENOME, "LRR waves (high lrrAutocorr)"), (1, GENOME, "noisy BAF (high sdBAFhet)")], None, {}, "exclude",
     "lrrAutocorr) 0.5 (> 0.1) | genome-wide: noisy BAF"),
])
def test_decision_of_one_sample(rows, summary, swapped, decision, says):
    out = dc.sample_decisions(flags(*rows), summary, swapped)
    assert list(out.columns) == ["FID", "IID", "decision", "reasons"]
    assert len(out) == 1
    assert out["decision"][0] == decision
    assert says in out["reasons"][0]


def test_samples_once_exclusions_first_in_flag_order():
    out = dc.sample_decisions(flags((1, GENOME, "LRR waves"), (2, GENOME, "high missLRR"), (1, "2", "x (swap?)"),
                                    (3, GENOME, "high missTheta"), (2, GENOME, "DNA contamination")))
    assert list(zip(out["IID"], out["decision"])) == [("I2", "exclude"), ("I3", "exclude"), ("I1", "review")]
    assert out["reasons"][0].count(" | ") == 1


def test_swap_map_names_each_partner():
    a, b = ("F1", "I1"), ("F2", "I2")
    assert dc.swap_map({"1": [(a, b, 0.0, 0.0)]}) == {("1", a): b, ("1", b): a}


@pytest.mark.parametrize("text, notes", [
    ("", []),
    ("one", ["one"]),
    ("a (x %; y %); b", ["a (x %; y %)", "b"]),
    ("LRR rows misaligned (rs1; 3 variants); warning far above (55.6 %; their median 0.3 %)",
     ["LRR rows misaligned (rs1; 3 variants)", "warning far above (55.6 %; their median 0.3 %)"]),
])
def test_notes_of_a_summary_cell(text, notes):
    assert firstscreen.split_notes(text) == notes


def test_misaligned_ranges_from_the_notes():
    assert dc.misaligned([MISALIGNED_THETA, {"chrom": "1", "notes": ""}]) == [("theta", "3", 40, "rs9", 60)]
    # A note whose start is uncertain is named from its earliest possible line: the range read
    # from it (and so the exclusion list) covers every line the shift may start on.
    uncertain = {"chrom": "20", "notes": "LRR rows misaligned from .bim line 174 (rs7; 1345 variants of the "
                                         "chromosome from there, score 1854; the first misaligned line between "
                                         "174 and 180); warning far above the other chromosomes' (5 %)"}
    assert dc.misaligned([uncertain]) == [("LRR", "20", 174, "rs7", 1345)]
    bim = pd.DataFrame({"snpID": [f"rs{i}" for i in range(1, 2001)]})
    ids = exports.excluded_variants(pd.DataFrame({"variant": []}), dc.misaligned([uncertain]), bim)
    assert ids[0] == "rs174" and ids[-1] == "rs1518" and len(ids) == 1345


@pytest.mark.parametrize("status, code", [
    ("chrom\tstatus\n23\tpass\n", "23"),
    ("24\tnot checked\n", "24"),
    (None, "X"),  # no status file: the directory's name
])
def test_code_of_a_chromosome_directory(tmp_path, status, code):
    if status is not None:
        (tmp_path / "check_inputs.status.tsv").write_text(status)
    assert tables.chrom_code(str(tmp_path), "X") == code


def test_multi_line_error_kept_whole(planted_run, tmp_path):
    """check_inputs' ERROR about a phased .sample header names the header on the next line: the
    page keeps both."""
    check = os.environ.get("CHECK_INPUTS_BIN") or os.path.join(os.path.dirname(__file__), "..", "..", "build",
                                                               "check_inputs")
    ex = os.path.join(planted_run["dir"], "cohort")
    bad = str(tmp_path / "cohort")
    for suffix in (".sample_info.txt", ".bed", ".bim", ".fam", ".lrr.txt", ".theta.txt", ".phased.haps.gz",
                   ".imputed1.bgen", ".imputed1.sample"):
        os.symlink(ex + suffix, bad + suffix)
    with open(ex + ".phased.sample") as f:
        lines = f.readlines()
    (tmp_path / "cohort.phased.sample").write_text("ID_1 ID_2 absent\n" + "".join(lines[1:]))
    log = str(tmp_path / "run.log")
    assert _run_check(check, str(tmp_path / "run"), bad, [bad + ".imputed1.bgen"], log) == 1
    with open(log) as f:
        text = f.read()
    error = text[text.index("ERROR: "):].rstrip("\n")
    assert "\n" in error, "the error is on more than one line"
    assert tables.RunLog(log).error == error
    out = str(tmp_path / "r.html")
    run_report(str(tmp_path / "run"), "--log", log, "--out", out)
    with open(out) as f:
        page = f.read()
    assert f'<pre class="error">{error}</pre>' in page
    assert "the run failed" in page
    # MultiQC's table of the run carries it whole too, on one line.
    with open(str(tmp_path / "r.chromosomes_mqc.tsv")) as f:
        assert " ".join(error.split()) in f.read().splitlines()[-1]


def test_a_reason_on_many_chromosomes_is_one_reason_with_each_value():
    """The phased files of the whole genome swapped: one reason, every chromosome and value, the
    partner named once; a partner that differs by chromosome named with each."""
    reason = "array vs phased discordance on this chromosome (swap?)"
    rows = flags((1, "1", reason), (1, "4", reason), (1, "7", reason))
    rows.loc[1, "value"] = "0.41"
    same = {(c, ("F1", "I1")): ("F2", "I2") for c in ("1", "4", "7")}
    out = dc.sample_decisions(rows, None, same)
    assert out["reasons"][0] == f"chr1, chr4, chr7: {reason} 0.5 (> 0.1), 0.41 (> 0.1), 0.5 (> 0.1); swapped with F2 I2?"
    mixed = dict(same)
    mixed[("7", ("F1", "I1"))] = ("F3", "I3")
    out = dc.sample_decisions(rows, None, mixed)
    assert out["reasons"][0].endswith("; swapped with F2 I2? (chr1); swapped with F2 I2? (chr4); "
                                      "swapped with F3 I3? (chr7)")


def test_single_run_swap_pair_and_noisy_sample(planted_run, tmp_path):
    """A run of one chromosome: the pair swapped in its phased .sample file named as a pair (a file
    to fix: review), the noisy array excluded, and only it in the list plink2 reads."""
    out = str(tmp_path / "r.html")
    run_report(planted_run["prefix"], "--log", planted_run["log"], "--out", out)
    rows = {r["IID"]: r for r in read_tsv(str(tmp_path / "r.sample_decisions.tsv"))}
    a, b = sorted(planted_run["swapped"])
    for one, other in ((a, b), (b, a)):
        assert rows[one]["decision"] == "review"
        assert rows[one]["reasons"].startswith("run: array vs phased discordance (swap?) ")
        assert rows[one]["reasons"].endswith(f" {other}?")
    assert rows[planted_run["noisy"]]["decision"] == "exclude"
    with open(str(tmp_path / "r.exclude_samples.txt")) as f:
        assert [line.split("\t")[1].rstrip("\n") for line in f] == [planted_run["noisy"]]
    # The flipped haplotype line is named on the first screen.
    with open(out) as f:
        page = f.read()
    screen = page[page.index('id="first-screen"'):page.index('class="cards"')]
    assert f"<li><b>{planted_run['flipped']}</b>: allele flip (AFphased ~ 1 - expected)</li>" in screen
