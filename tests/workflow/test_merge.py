"""The workflow's merge step (workflow/scripts/merge_tables.py) on small hand-written chromosome
results: bytes kept, no chromosome passed, outputs that are inputs."""

import gzip
import os
import sys
from types import SimpleNamespace

import pytest

from conftest import REPO, columns

sys.path.insert(0, os.path.join(REPO, "workflow", "scripts"))
import merge_tables  # noqa: E402

B = lambda text: text.encode("utf-8", "surrogateescape")  # noqa: E731


def write_gz(path, lines):
    with gzip.open(path, "wb") as f:
        f.writelines(line + b"\n" for line in lines)


def chromosome(out, chrom, iids, error=None, variants=10):
    """The files one check job leaves: its status row and, when it passed, its tables."""
    d = os.path.join(out, f"chr{chrom}")
    os.makedirs(d, exist_ok=True)
    row = [chrom.encode(), b"fail" if error else b"pass", b"1" if error else b"0", b"%d" % variants, b"0",
           error or b"", b""]
    with open(os.path.join(d, "check_inputs.status.tsv"), "wb") as f:
        f.write(B("\t".join(columns.SUMMARY)) + b"\n" + b"\t".join(row) + b"\n")
    if error:
        return
    t = lambda name: os.path.join(d, f"check_inputs.{name}.txt.gz")  # noqa: E731
    write_gz(t("snp_stats"), [B("\t".join(columns.SNP_STATS)), b"rs" + chrom.encode() + b"\t" + iids[0]
                              + b"\t1" * (len(columns.SNP_STATS) - 2)])
    for name in ("phased_stats", "phased_alleles", "imputed_stats"):
        write_gz(t(name), [B("\t".join(columns.TABLES[name]))])
    write_gz(t("sample_stats"), [B("\t".join(columns.SAMPLE_STATS))] + [b"F\t" + i + b"\t0.1\t0\t0.2" for i in iids])
    sums = [b"F\t" + i + b"\t10\t1.5\t2.5\t4\t1\t30\t40\t50\t3\t30\t300\t400\t500" for i in iids]
    write_gz(t("sample_qc_sums"), [B("\t".join(columns.SAMPLE_QC_SUMS))] + sums)


def merge(out, chroms):
    status = [os.path.join(out, f"chr{c}", "check_inputs.status.tsv") for c in chroms]
    bim, sample_info = os.path.join(out, "c.bim"), os.path.join(out, "c.sample_info.txt")
    with open(bim, "w") as f:
        f.writelines(f"{c}\trs{c}\t0\t1\tA\tG\n" for c in chroms)
    with open(sample_info, "wb") as f:
        f.write(b"ID_1 ID_2 ID_imp genotypingSet inUniformAncestrySet\n")
        f.writelines(b"F " + i + b" NA " + IIDS[0] + b" 1\n" for i in IIDS)
    sm = SimpleNamespace(
        input=SimpleNamespace(status=status, bim=bim, sample_info=sample_info), params=SimpleNamespace(out=out),
        output=SimpleNamespace(summary=os.path.join(out, "summary.tsv"),
                               tables=[os.path.join(out, f"genome.{t}.txt.gz") for t in columns.TABLES]))
    merge_tables.main(sm)
    return status


def lines(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        return f.read().splitlines()


IIDS = [b'"q1', b"s1", b"caf\xe9", b"s2", b'"q2', b"\xff"]


def test_identifiers_and_error_lines_are_kept_byte_for_byte(tmp_path):
    out = str(tmp_path)
    error = b'ERROR: sample "caf\xe9 not found'
    chromosome(out, "1", IIDS)
    chromosome(out, "2", IIDS, error=error)
    chromosome(out, "3", IIDS)
    merge(out, ["1", "2", "3"])
    assert lines(os.path.join(out, "summary.tsv"))[2] == b"2\tfail\t1\t10\t0\t" + error + b"\t"
    for table in ("sample_stats", "sample_qc"):
        assert [r.split(b"\t")[1] for r in lines(os.path.join(out, f"genome.{table}.txt.gz"))[1:]] == IIDS, table
    assert [r.split(b"\t")[:2] for r in lines(os.path.join(out, "genome.snp_stats.txt.gz"))[1:]] == [
        [b"1", b"rs1"], [b"3", b"rs3"]]


def test_no_chromosome_passed_gives_tables_of_their_header_alone(tmp_path):
    out = str(tmp_path)
    for c in ("1", "2"):
        chromosome(out, c, IIDS, error=b"ERROR: x")
    merge(out, ["1", "2"])
    for table, header in columns.TABLES.items():
        expected = header if table in columns.TABLES_BY_SAMPLE else [columns.CHROM] + header
        assert lines(os.path.join(out, f"genome.{table}.txt.gz")) == [B("\t".join(expected))], table
    assert len(lines(os.path.join(out, "summary.tsv"))) == 3


@pytest.mark.parametrize("output, source, link", [
    ("genome.snp_stats.txt.gz", "chr1/check_inputs.snp_stats.txt.gz", os.symlink),
    ("genome.sample_stats.txt.gz", "chr1/check_inputs.sample_stats.txt.gz", os.link),
    ("summary.tsv", "chr2/check_inputs.status.tsv", os.link),
])
def test_output_that_is_an_input_is_refused(tmp_path, output, source, link):
    out = str(tmp_path)
    chromosome(out, "1", IIDS)
    chromosome(out, "2", IIDS, error=b"ERROR: x")
    source, output = os.path.join(out, source), os.path.join(out, output)
    link(source, output)
    before = open(source, "rb").read()
    with pytest.raises(SystemExit) as stop:
        merge(out, ["1", "2"])
    assert str(stop.value.code).startswith(f"ERROR: {output}: is the same file as {source}")
    assert open(source, "rb").read() == before
    # Nothing written.
    assert not os.path.exists(os.path.join(out, "genome.imputed_stats.txt.gz"))
