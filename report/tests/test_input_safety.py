"""The report on inputs that are legal but unusual (identifiers of any bytes, `$` in names, tables
without rows) and on outputs that would overwrite an input."""

import gzip
import os
import subprocess

import pytest

from conftest import REPORT_TOOL, columns, run_report, write_table

# Every sample above the missingness threshold, so that every sample is flagged and listed.
MISSING = ("0.5", "0", "0")


def sample_stats(path, iids):
    write_table(path, columns.SAMPLE_STATS, [("F", iid, *MISSING) for iid in iids])


def page_rows(html, table_id):
    """The number of body rows of one table of the page."""
    at = html.index(f'<table id="{table_id}">')
    return html[at:html.index("</table>", at)].count("<tr>") - 1


def raw_iids(tsv):
    """Column 2 of a flag list, as bytes."""
    with open(tsv, "rb") as f:
        return [line.rstrip(b"\n").split(b"\t")[1] for line in f.readlines()[1:]]


@pytest.mark.parametrize("odd, shown_as", [
    # Read as CSV quoting, these two would swallow the lines between them.
    ([b'"q1', b'"q2'], ['&quot;q1', '&quot;q2']),
    # Not UTF-8 (Latin-1 and a stray byte): kept in the list, escaped in the page.
    ([b"caf\xe9", b"\xff\xfe"], ["caf\\xe9", "\\xff\\xfe"]),
])
def test_identifiers_are_read_and_written_byte_for_byte(tmp_path, odd, shown_as):
    iids = [b"s%d" % i for i in range(10)]
    iids[2:2] = [odd[0]]
    iids[9:9] = [odd[1]]
    prefix = str(tmp_path / "run")
    sample_stats(prefix + ".sample_stats.txt.gz", [i.decode("utf-8", "surrogateescape") for i in iids])
    run_report(prefix, "--out", str(tmp_path / "r.html"))
    assert raw_iids(str(tmp_path / "r.flagged_samples.tsv")) == iids
    html = (tmp_path / "r.html").read_text(encoding="utf-8")
    assert page_rows(html, "flagged-samples") == len(iids)
    for text in shown_as:
        assert f"<td>{text}</td>" in html


def test_names_with_dollars_are_not_mathtext(tmp_path):
    prefix = str(tmp_path / "run")
    name = r"$\foo$"
    row = [f"rs{0}", name] + ["10", "0.2", "0.1", "0.01", "0.1", "0.5"] * 3 + ["0", "0", "0", "0.5"]
    write_table(prefix + ".snp_stats.txt.gz", columns.SNP_STATS, [row])
    # A flagged sample whose ID labels the swap plot.
    write_table(prefix + ".sample_qc.txt.gz", columns.SAMPLE_QC,
                [("F", r"$\bar$", 100, "0", "0.2", 50, "0.5", 50, "0.1", "0.2", 100, 30, "0.02", "0", "0.01", "31"),
                 ("F", "ok", 100, "0", "0.2", 50, "0", 50, "0.1", "0.99", 100, 30, "0.02", "0", "0.01", "31")])
    run_report(prefix, "--out", str(tmp_path / "r.html"))
    html = (tmp_path / "r.html").read_text()
    assert f"<td>{name}</td>" in html
    assert "plot-swaps" in html and "plot-theta-clusters" in html


def empty_gzip(path):
    with gzip.open(path, "wb"):
        pass


def nan_row(columns_):
    return [("NA" if c not in columns.TEXT_COLUMNS else "x") for c in columns_]


@pytest.mark.parametrize("case", ["empty", "header only", "no samples"])
def test_tables_without_rows_give_a_page_that_says_so(tmp_path, case):
    prefix = str(tmp_path / "run")
    for name, header in columns.TABLES.items():
        path = f"{prefix}.{name}.txt.gz"
        if case == "empty":
            empty_gzip(path)
        elif case == "header only" or name in ("sample_stats", "sample_qc"):
            write_table(path, header, [])
        else:
            # No samples: the per-variant tables have their rows, every statistic undefined.
            counts = {"n0": "0", "n1": "0", "n2": "0"}
            write_table(path, header, [[counts.get(c, v) for c, v in zip(header, nan_row(header))]])
    run_report(prefix, "--out", str(tmp_path / "r.html"))
    html = (tmp_path / "r.html").read_text()
    said = "is empty (not even a header)" if case == "empty" else "is a header without rows"
    for name in (columns.TABLES if case != "no samples" else ("sample_stats", "sample_qc")):
        assert f"<code>{prefix}.{name}.txt.gz</code> {said}" in html, name
    if case == "no samples":
        assert 'id="intensity"' in html and 'id="samples"' not in html


def test_every_chromosome_failed(tmp_path):
    """The workflow's output when no chromosome passed: merged tables with their header only."""
    out = tmp_path / "out"
    out.mkdir()
    for name, header in columns.GENOME_TABLES.items():
        merged = header if name in columns.TABLES_BY_SAMPLE else [columns.CHROM] + header
        write_table(str(out / f"genome.{name}.txt.gz"), merged, [])
    (out / "summary.tsv").write_text("\t".join(columns.SUMMARY) + "\n1\tfail\t1\t100\t0\tERROR: x\n"
                                     "2\tfail\tNA\t80\t0\tERROR: y\n")
    run_report("--genome", str(out))
    html = (out / "report.html").read_text()
    assert "failed: chromosomes 1, 2" in html
    assert "is a header without rows" in html


@pytest.fixture
def small_run(tmp_path):
    prefix = str(tmp_path / "run")
    sample_stats(prefix + ".sample_stats.txt.gz", ["a", "b"])
    log = tmp_path / "run.log"
    log.write_text("Finished check_inputs; total time = 0.1 sec\n")
    return prefix, str(log)


@pytest.mark.parametrize("output, source, link", [
    ("r.html", "run.sample_stats.txt.gz", os.symlink),
    ("r.html", "run.sample_stats.txt.gz", os.link),
    ("r.flagged_samples.tsv", "run.sample_stats.txt.gz", os.link),
    ("r.flagged_variants.tsv", "run.log", os.symlink),
    ("r.html", "run.log", None),  # the same path
])
def test_output_that_is_an_input_is_refused(tmp_path, small_run, output, source, link):
    prefix, log = small_run
    source = str(tmp_path / source)
    before = open(source, "rb").read()
    out = str(tmp_path / output)
    if link:
        link(source, out)
    html = source if link is None else str(tmp_path / "r.html")
    proc = run_report(prefix, "--log", log, "--out", html, status=1)
    assert proc.stderr.startswith(f"ERROR: {source if link is None else out}: is the same file as {source}")
    assert open(source, "rb").read() == before
    assert not os.path.exists(str(tmp_path / "r.flagged_samples.tsv")) or output == "r.flagged_samples.tsv"


def test_two_reports_in_one_directory_keep_their_own_lists(tmp_path, small_run):
    prefix, _ = small_run
    run_report(prefix, "--out", str(tmp_path / "strict.html"), "--max-miss", "0.1")
    run_report(prefix, "--out", str(tmp_path / "lax.html"), "--max-miss", "0.9")
    assert raw_iids(str(tmp_path / "strict.flagged_samples.tsv")) == [b"a", b"b"]
    assert raw_iids(str(tmp_path / "lax.flagged_samples.tsv")) == []
    # The default name follows the run's prefix.
    subprocess.run(["/usr/bin/python3", REPORT_TOOL, prefix], check=True, capture_output=True)
    assert os.path.exists(prefix + ".report.flagged_samples.tsv")
