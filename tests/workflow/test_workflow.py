"""The genome-wide workflow end to end on a simulated 3-chromosome cohort: per-chromosome
tables exactly those of check_inputs on a hand-split cohort, merged tables, the summary, and
the verdict when a chromosome fails."""

import gzip
import json
import os
import re
import stat

import pytest

from conftest import (ARRAY_CODES, TABLES, array_cohort, assert_chromosome_tables_match_hand_split, binary,
                      break_chromosome_2, check, columns, hand_split, job_counts, read_lines, rewrite_gz_lines, run,
                      run_workflow, simulate, summary_rows, whole_genome_sample_qc, whole_genome_sample_stats)


def merged(workdir, table):
    return read_lines(os.path.join(workdir, "out", f"genome.{table}.txt.gz"))


def assert_merged_by_variant(workdir, chroms):
    """Every per-variant table: the passed chromosomes' rows in order, each behind its chrom."""
    for table in ("snp_stats", "phased_stats", "phased_alleles", "imputed_stats"):
        parts = [read_lines(os.path.join(workdir, "out", "chr" + c, f"check_inputs.{table}.txt.gz")) for c in chroms]
        expected = [b"chrom\t" + parts[0][0]]
        for c, lines in zip(chroms, parts):
            expected += [c.encode() + b"\t" + line for line in lines[1:]]
        assert merged(workdir, table) == expected, table


def assert_report_written(workdir):
    """The report step ran on the merged result: a page with its sections and both flag lists."""
    out = os.path.join(workdir, "out")
    with open(os.path.join(out, "report.html"), encoding="utf-8") as f:
        page = f.read()
    for section in ("Summary", "Samples", "Phased and imputed agreement"):
        assert section in page, section
    for name in ("report.flagged_samples.tsv", "report.flagged_variants.tsv"):
        with open(os.path.join(out, name)) as f:
            assert f.readline().strip(), name


def test_every_chromosome_checked_and_merged(tmp_path):
    w = str(tmp_path)
    r = run_workflow(w, simulate(w))
    assert r.returncode == 0, r.stderr

    assert_chromosome_tables_match_hand_split(w, ["1", "2", "3"])
    rows = summary_rows(w)
    assert rows[0] == columns.SUMMARY
    # Chromosomes of 100, 84 and 67 variants: the weights of the merged sample table differ.
    assert [(x[0], x[1], x[2], x[3], x[5]) for x in rows[1:]] == [
        ("1", "pass", "0", "100", ""), ("2", "pass", "0", "84", ""), ("3", "pass", "0", "67", "")]
    for x in rows[1:]:
        log = read_lines(os.path.join(w, "out", "chr" + x[0], "check_inputs.log"))
        assert int(x[4]) == sum(line.startswith(b"WARNING: ") for line in log) > 0
        assert log[-1].startswith(b"Finished check_inputs; total time = ")

    assert_merged_by_variant(w, ["1", "2", "3"])
    # Each chromosome weighted by its variants: what one run over the whole genome gives.
    assert merged(w, "sample_stats") == whole_genome_sample_stats(w, ["1", "2", "3"])
    # Counts summed, statistics from the summed exact sums: what one run over the genome gives.
    assert merged(w, "sample_qc") == whole_genome_sample_qc(w, ["1", "2", "3"])
    assert os.path.exists(os.path.join(w, "out", "all_chromosomes_passed"))
    assert_report_written(w)
    # The split stays for the next run: the matrices gzipped, each chromosome's rows as cut by hand.
    for c in ("1", "2", "3"):
        for m in ("lrr", "theta"):
            assert read_lines(os.path.join(w, "out", "split", f"chr{c}.{m}.txt.gz")) == read_lines(
                os.path.join(w, "hand", f"chr{c}.{m}.txt")), (c, m)


def test_sample_files_that_miss_the_cohort_give_attention_with_the_cause(tmp_path):
    """A .sample file that names the samples otherwise than the sample information file passes the
    check (its samples are merely left out): the chromosome needs attention, and the note says why."""
    w = str(tmp_path)
    config = simulate(w)

    def rewrite(path, ids):
        with open(path) as f:
            lines = f.read().splitlines()
        with open(path, "w") as f:
            f.write("\n".join(lines[:2] + [" ".join(ids("IND" + line.split()[1][3:])) + " 0" for line in lines[2:]]) + "\n")

    # As bcftools convert --hapsample writes it: the IID twice, where the .fam's FIDs are FAMn.
    rewrite(os.path.join(w, "data", "c.chr2.phased.sample"), lambda iid: (iid, iid))
    # As plink2 exports it: FID 0, and no imputation IDs.
    rewrite(os.path.join(w, "data", "c.chr3.imputed1.sample"), lambda iid: ("0", iid))
    r = run_workflow(w, config)
    assert r.returncode == 0, r.stderr
    rows = {x[0]: x for x in summary_rows(w)[1:]}
    assert (rows["1"][1], rows["1"][6]) == ("pass", "")
    assert rows["2"][1] == rows["3"][1] == columns.ATTENTION
    assert ("phased sample file data/c.chr2.phased.sample matches 0 of the cohort's 40 samples by ID_1/ID_2 "
            "(the others are left out of the comparison): FID vs IID: ID_1 repeats the IID (bcftools convert "
            "--hapsample") in rows["2"][6]
    assert ("imputed sample file data/c.chr3.imputed1.sample matches 0 of the cohort's 40 samples by ID_1/ID_2 or "
            "ID_imp (the others are left out of the comparison): FID vs IID: ID_2 is the IID but ID_1 is 0 "
            "(plink2 writes FID 0)") in rows["3"][6]
    assert "imputed2" not in rows["3"][6]


def test_failing_chromosome_leaves_the_others_checked(tmp_path):
    w = str(tmp_path)
    config = simulate(w)
    break_chromosome_2(w)

    r = run_workflow(w, config)
    assert r.returncode != 0
    assert "check_inputs failed on chromosome 2 (of 3)" in r.stderr

    rows = summary_rows(w)
    assert [x[:3] for x in rows[1:]] == [["1", "pass", "0"], ["2", "fail", "1"], ["3", "pass", "0"]]
    assert rows[2][5].startswith("ERROR: ") and rows[2][5].encode() + b"\n" in read_lines(
        os.path.join(w, "out", "chr2", "check_inputs.log"))
    # The summary is the run records': their error, their warning count. The error names no file;
    # the record says which check it stopped in.
    records = {c: json.load(open(os.path.join(w, "out", f"chr{c}", "check_inputs.run_record.json"))) for c in "123"}
    assert [records[c]["status"] for c in "123"] == ["finished", "error", "finished"]
    assert records["2"]["error"] == rows[2][5] and records["2"]["errorFile"] == ""
    assert records["2"]["checking"].startswith("haps.gz and sample files: ")
    assert [str(len(records[c]["warnings"])) for c in "123"] == [row[4] for row in rows[1:]]
    found = [line for line in read_lines(os.path.join(w, "out", "chr1", "check_inputs.log")) if line.startswith(b"Found ")]
    assert records["1"]["variants"] == int(rows[1][3])
    assert found == [f"Found {records['1']['variantsInBgen']} variants in BGEN data out of {rows[1][3]} on SNP-array\n".encode()]
    # The hint beside it names the line's ID and what is wrong, in the notes and on the terminal.
    hint = "c.chr2.phased.haps.gz line 6 (ID "
    assert hint in rows[2][6] and "84 haplotypes for the 41 samples" in rows[2][6], rows[2][6]
    assert "chromosome 2: hint: " in r.stderr and hint in r.stderr
    assert_chromosome_tables_match_hand_split(w, ["1", "3"])
    assert_merged_by_variant(w, ["1", "3"])
    assert merged(w, "sample_stats") == whole_genome_sample_stats(w, ["1", "3"])
    assert merged(w, "sample_qc") == whole_genome_sample_qc(w, ["1", "3"])
    assert not os.path.exists(os.path.join(w, "out", "all_chromosomes_passed"))
    assert_report_written(w)


def test_centimorgans_converted_and_a_chromosome_without_map_stopped(tmp_path):
    w = str(tmp_path)
    config = simulate(w, "--centimorgans")
    assert "genetic_position_unit: centimorgan\n" in config
    # Chromosome 3 as plink leaves a fileset without a genetic map: column 3 all zeros.
    bim = os.path.join(w, "data", "c.bim")
    lines = read_lines(bim)
    with open(bim, "wb") as f:
        for line in lines:
            fields = line.split(b"\t")
            if fields[0] == b"3":
                fields[2] = b"0"
            f.write(b"\t".join(fields))

    r = run_workflow(w, config)
    assert r.returncode != 0
    assert "check_inputs failed on chromosome 3 (of 3)" in r.stderr

    # Chromosomes 1 and 2 as check_inputs sees them once divided by 100 by hand.
    assert_chromosome_tables_match_hand_split(w, ["1", "2"], centimorgans=True)
    rows = summary_rows(w)
    assert [x[:3] for x in rows[1:]] == [["1", "pass", "0"], ["2", "pass", "0"], ["3", "fail", "NA"]]
    message = rows[3][5]
    assert message.startswith("ERROR: column 3 of the .bim file is 0 for every variant of chromosome 3")
    # A command of the installed tools (Debian's plink2 has no --cm-map).
    assert "plink1.9 --bfile PREFIX --cm-map MAP_PATTERN 3 --make-bed --out NEW_PREFIX" in message
    assert read_lines(os.path.join(w, "out", "chr3", "check_inputs.log")) == [message.encode() + b"\n"]
    # A failed chromosome's tables are their header alone.
    for table in TABLES:
        assert len(read_lines(os.path.join(w, "out", "chr3", f"check_inputs.{table}.txt.gz"))) == 1, table


def test_killed_check_is_run_again_by_the_next_invocation(tmp_path):
    w = str(tmp_path)
    config = simulate(w)
    # check_inputs as the out-of-memory killer leaves it on chromosome 2, while the flag file is there.
    flag = os.path.join(w, "kill-chr2")
    open(flag, "w").close()
    wrapper = os.path.join(w, "check_inputs")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\ncase "$1" in */chr2/*) [ -e "{flag}" ] && kill -9 $$ ;; esac\n'
                f'exec "{binary("check_inputs")}" "$@"\n')
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)

    r = run_workflow(w, config, check_inputs=wrapper)
    assert r.returncode != 0
    assert "check_inputs failed on chromosome 2 (of 3)" in r.stderr
    rows = summary_rows(w)
    assert [x[:3] for x in rows[1:]] == [["1", "pass", "0"], ["2", "fail", "-9"], ["3", "pass", "0"]]
    assert rows[2][5] == "check_inputs was killed by signal 9 (SIGKILL)"
    assert_merged_by_variant(w, ["1", "3"])
    assert_report_written(w)

    # Nothing changed but the killer gone: the same command checks chromosome 2 again.
    os.remove(flag)
    r = run_workflow(w, config, check_inputs=wrapper)
    assert r.returncode == 0, r.stderr
    assert [x[:2] for x in summary_rows(w)[1:]] == [["1", "pass"], ["2", "pass"], ["3", "pass"]]
    assert_merged_by_variant(w, ["1", "2", "3"])
    assert os.path.exists(os.path.join(w, "out", "all_chromosomes_passed"))


def test_every_chromosome_failing_is_reported_and_named(tmp_path):
    w = str(tmp_path)
    config = simulate(w)
    # A sample information file with a 5th column that is not 0 or 1 (which the preflight does not
    # read): every chromosome's check stops on it.
    info = os.path.join(w, "data", "c.sample_info.txt")
    lines = read_lines(info)
    with open(info, "wb") as f:
        f.writelines(lines[:3] + [lines[3].rstrip(b"\n")[:-1] + b"2\n"] + lines[4:])

    r = run_workflow(w, config)
    assert r.returncode != 0
    assert "check_inputs failed on every chromosome: 1, 2, 3 (of 3)" in r.stderr
    assert [x[1] for x in summary_rows(w)[1:]] == ["fail"] * 3
    for table in ("snp_stats", "sample_stats"):
        assert len(merged(w, table)) == 1, table
    with open(os.path.join(w, "out", "report.html"), encoding="utf-8") as f:
        page = f.read()
    assert "failed: chromosomes 1, 2, 3" in page
    assert "a header without rows" in page


# plink2's letter codes need no names; its numeric codes are named as the imputation servers name their files.
@pytest.mark.parametrize("output_chr, chrom_names", [
    ("MT", ""),
    ("26", 'chrom_names: {23: "X", "24": "Y", "25": XY, "26": "MT"}\n'),
], ids=["letters", "numbers"])
def test_array_chromosome_codes(tmp_path, output_chr, chrom_names):
    w = str(tmp_path)
    r = run_workflow(w, array_cohort(w, output_chr) + chrom_names + "keep_split: false\n")
    assert r.returncode == 0, r.stderr

    codes = ARRAY_CODES[output_chr]
    rows = summary_rows(w)
    assert [x[:4] for x in rows[1:]] == [
        [codes[0], "pass", "0", "60"], [codes[1], "pass", "0", "50"], [codes[2], "pass", "0", "40"],
        [codes[3], "pass", "0", "30"], [codes[4], "not checked", "NA", "6"], [codes[5], "not checked", "NA", "3"],
        [codes[6], "not checked", "NA", "2"]]
    assert all(x[5] for x in rows[5:]), "the reason a chromosome is not checked"
    # X checked in its own directory, under its name; nothing of Y, XY or MT but their split files.
    out = os.path.join(w, "out")
    assert read_lines(os.path.join(out, "chrX", "check_inputs.log"))[-1].startswith(b"Finished check_inputs")
    assert sorted(d for d in os.listdir(out) if d.startswith("chr")) == ["chr1", "chr2", "chr3", "chrX"]
    # Merged tables keep the .bim's codes, X among the chromosomes.
    chroms = {line.split(b"\t", 1)[0].decode() for line in merged(w, "snp_stats")[1:]}
    assert chroms == set(codes[:4])
    # The intensities of Y, XY and MT split all the same (a sex check reads Y); those of the checked ones
    # removed, as keep_split: false asks.
    bim = read_lines(os.path.join(w, "data", "c.bim"))
    lrr = read_lines(os.path.join(w, "data", "c.lrr.txt.gz"))
    for code in codes[4:]:
        expected = [row for line, row in zip(bim, lrr) if line.split(b"\t", 1)[0].decode() == code]
        assert read_lines(os.path.join(out, "split", f"chr{code}.lrr.txt.gz")) == expected, code
    assert not [f for f in os.listdir(os.path.join(out, "split")) if f.split(".")[0] in ("chr" + c for c in codes[:4])]
    with open(os.path.join(out, "report.html"), encoding="utf-8") as f:
        # The simulator's own bad samples are notes to read; no chromosome failed.
        assert re.search(r'id="headline"[^>]*><span class="(pass|warn)">(every chromosome passed|passed with \d+ notes? to read)<',
                         f.read())


def test_x_tables_are_those_of_a_hand_split_run(tmp_path):
    """X in numeric codes (23, named X by chrom_names): its check's tables, and its rows of the merged
    per-variant tables behind their chrom column, are those of check_inputs run by hand on X's lines
    cut out by plink2 and X's matrix rows."""
    w = str(tmp_path)
    r = run_workflow(w, array_cohort(w, "26") + 'chrom_names: {"23": "X"}\n')
    assert r.returncode == 0, r.stderr

    data, hand = os.path.join(w, "data"), os.path.join(w, "hand")
    os.makedirs(hand)
    r = run(["plink2", "--bfile", os.path.join(data, "c"), "--chr", "X", "--make-bed", "--output-chr", "26", "--out",
             os.path.join(hand, "x")], cwd=w)
    assert r.returncode == 0, r.stdout + r.stderr
    bim = read_lines(os.path.join(data, "c.bim"))
    x_lines = [i for i, line in enumerate(bim) if line.startswith(b"23\t")]
    assert read_lines(os.path.join(hand, "x.bim")) == [bim[i] for i in x_lines]
    for m in ("lrr", "theta"):
        rows = read_lines(os.path.join(data, f"c.{m}.txt.gz"))
        with open(os.path.join(hand, f"x.{m}.txt"), "wb") as f:
            f.writelines(rows[i] for i in x_lines)
    r = check(w, os.path.join(hand, "x"), "X", os.path.join(hand, "x.check"))
    assert r.returncode == 0, r.stdout + r.stderr

    out = os.path.join(w, "out")
    for table in TABLES:
        expected = read_lines(os.path.join(hand, f"x.check.{table}.txt.gz"))
        assert len(expected) > 1, table
        assert read_lines(os.path.join(out, "chrX", f"check_inputs.{table}.txt.gz")) == expected, table
        if table in columns.TABLES_BY_VARIANT:
            lines = merged(w, table)
            assert lines[0] == b"chrom\t" + expected[0], table
            assert [line.split(b"\t", 1)[1] for line in lines[1:] if line.startswith(b"23\t")] == expected[1:], table


def test_short_matrix_named_on_the_terminal_and_the_other_splits_kept(tmp_path):
    w = str(tmp_path)
    config = simulate(w)
    lrr = os.path.join(w, "data", "c.lrr.txt.gz")
    with open(lrr, "rb") as f:
        whole = f.read()
    rewrite_gz_lines(lrr, lambda lines: lines[:-1])

    # --keep-going: every other split runs whatever order the scheduler picks.
    r = run_workflow(w, config, "--cores", "1", "--keep-going")
    assert r.returncode != 0
    # The splitter's reason on the terminal, not only in its log.
    assert ("ERROR: data/c.lrr.txt.gz has 250 rows; data/c.bim has 251 lines, one per variant, and every line needs "
            "its row: the rows run out in chromosome 3 (line 251 of data/c.bim has none)") in r.stderr
    # Nothing of the failed split stays; the splits that had completed do, and are not split again.
    split = os.path.join(w, "out", "split")
    assert not [f for f in os.listdir(split) if ".lrr." in f]
    kept = modification_times([os.path.join(split, f) for f in os.listdir(split)])
    assert len(kept) == 12

    with open(lrr, "wb") as f:
        f.write(whole)
    r = run_workflow(w, config)
    assert r.returncode == 0, r.stderr
    assert job_counts(r.stderr)["split_matrix"] == 1 and "split_plink" not in job_counts(r.stderr)
    assert modification_times(kept) == kept
    hand = hand_split(w, ["1", "2", "3"])
    for f in os.listdir(split):
        assert read_lines(os.path.join(split, f)) == read_lines(os.path.join(hand, f.replace(".gz", ""))), f


def modification_times(paths):
    return {p: os.stat(p).st_mtime_ns for p in paths}


def test_fixed_chromosome_alone_checked_again(tmp_path):
    w = str(tmp_path)
    config = simulate(w)
    # Chromosome 2's first BGEN file cut short; the fix puts its bytes back.
    bgen = os.path.join(w, "data", "c.chr2.imputed1.bgen")
    with open(bgen, "rb") as f:
        whole = f.read()
    with open(bgen, "wb") as f:
        f.write(whole[: len(whole) // 2])

    r = run_workflow(w, config)
    assert r.returncode != 0
    assert "check_inputs failed on chromosome 2 (of 3)" in r.stderr
    assert [x[:2] for x in summary_rows(w)[1:]] == [["1", "pass"], ["2", "fail"], ["3", "pass"]]
    # The failed check leaves every chromosome's split in place, gzipped at the fast level.
    split = os.path.join(w, "out", "split")
    assert sorted(os.listdir(split)) == sorted(
        f"chr{c}{s}" for c in "123" for s in (".bed", ".bim", ".fam", ".lrr.txt.gz", ".theta.txt.gz"))
    untouched = [os.path.join(split, f) for f in os.listdir(split)] + [
        os.path.join(w, "out", "chr" + c, "check_inputs." + t) for c in "13"
        for t in ("status.tsv", "log", "snp_stats.txt.gz")]
    before = modification_times(untouched)

    with open(bgen, "wb") as f:
        f.write(whole)
    r = run_workflow(w, config)
    assert r.returncode == 0, r.stderr
    assert job_counts(r.stderr) == {"all": 1, "check": 1, "merge": 1, "report": 1, "verdict": 1}
    assert "wildcards: chrom=2" in r.stderr
    assert modification_times(untouched) == before
    assert [x[:2] for x in summary_rows(w)[1:]] == [["1", "pass"], ["2", "pass"], ["3", "pass"]]
    assert_chromosome_tables_match_hand_split(w, ["1", "2", "3"])
    assert_merged_by_variant(w, ["1", "2", "3"])

    # Nothing changed: nothing runs.
    r = run_workflow(w, config)
    assert r.returncode == 0 and "Nothing to be done" in r.stdout + r.stderr, r.stderr


def test_error_of_several_lines_kept_whole_in_the_summary_and_page(tmp_path):
    """An ERROR whose text goes on over further lines (the required header of a .sample file) is
    kept whole in summary.tsv (its lines joined by a blank) and on the page. The preflight names
    such a header before any job, so the header is spoilt once the check of chromosome 2 starts
    (as a file changed while the run is under way would be)."""
    w = str(tmp_path)
    config = simulate(w)
    path = os.path.join(w, "data", "c.chr2.phased.sample")
    check_inputs = os.path.join(w, "check_inputs")
    with open(check_inputs, "w") as f:
        f.write(f'#!/bin/sh\ncase "$6" in *chr2*) sed -i "1s/.*/ID_1 ID_2/" "{path}" ;; esac\n'
                f'exec "{binary("check_inputs")}" "$@"\n')
    os.chmod(check_inputs, 0o755)
    r = run_workflow(w, config, check_inputs=check_inputs)
    assert r.returncode != 0
    rows = {x[0]: x for x in summary_rows(w)[1:]}
    assert rows["2"][1] == "fail"
    assert rows["2"][5] == "ERROR: sample header line 1 must begin with: ID_1 ID_2 missing", rows["2"]
    with open(os.path.join(w, "out", "report.html"), encoding="utf-8") as f:
        page = f.read()
    assert "sample header line 1 must begin with:\nID_1 ID_2 missing" in page or \
        "sample header line 1 must begin with:<br>ID_1 ID_2 missing" in page, page[:3000]


def test_split_threads_give_the_same_split_files(tmp_path):
    """The matrices' split with one thread and with four: the same bytes, gzip frames included,
    so that a scheduler giving the job fewer threads than asked changes nothing but its time."""
    split = {}
    for threads in (1, 4):
        w = str(tmp_path / f"t{threads}")
        # Enough rows for the helpers to get pieces of their own.
        config = simulate(w, "--samples", "300", "--variants", "600") + f"split_threads: {threads}\n"
        r = run_workflow(w, config, "--cores", "4", "--printshellcmds", "--until", "split_matrix")
        assert r.returncode == 0, r.stderr
        # The job got the threads asked and passed them on.
        assert r.stderr.count(f"--threads {threads} ") == 2, r.stderr
        d = os.path.join(w, "out", "split")
        split[threads] = {f: open(os.path.join(d, f), "rb").read() for f in os.listdir(d) if ".txt" in f}
        hand = hand_split(w, ["1", "2", "3"])
        for f, data in split[threads].items():
            assert gzip.decompress(data).splitlines(keepends=True) == read_lines(
                os.path.join(hand, f.replace(".gz", ""))), f
    assert sorted(split[1]) == sorted(f"chr{c}.{m}.txt.gz" for c in "123" for m in ("lrr", "theta"))
    assert split[1] == split[4]
