"""The workflow's merge step (workflow/scripts/merge_tables.py) on small hand-written chromosome
results: bytes kept, no chromosome passed, outputs that are inputs."""

import gzip
import math
import os
import random
import statistics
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
    for table, header in columns.GENOME_TABLES.items():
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


def write_sums(out, chrom, samples):
    """A passed chromosome's status and sums table from {IID: {column: value}} (other columns 0),
    with the per-variant tables empty."""
    d = os.path.join(out, f"chr{chrom}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "check_inputs.status.tsv"), "w") as f:
        f.write("\t".join(columns.SUMMARY) + "\n" + f"{chrom}\tpass\t0\t10\t0\t\t\n")
    for name in columns.TABLES_BY_VARIANT:
        write_gz(os.path.join(d, f"check_inputs.{name}.txt.gz"), [B("\t".join(columns.TABLES[name]))])
    write_gz(os.path.join(d, "check_inputs.sample_stats.txt.gz"),
             [B("\t".join(columns.SAMPLE_STATS))] + [B(f"F\t{i}\t0\t0\t0") for i in samples])
    rows = [B("\t".join(columns.SAMPLE_QC_SUMS))]
    for iid, sums in samples.items():
        rows.append(B("\t".join(["F", iid] + [repr(sums.get(c, 0)) for c in columns.SAMPLE_QC_SUMS[2:]])))
    write_gz(os.path.join(d, "check_inputs.sample_qc_sums.txt.gz"), rows)


def merged_qc(out, chroms, **params):
    sm = SimpleNamespace(
        input=SimpleNamespace(status=[os.path.join(out, f"chr{c}", "check_inputs.status.tsv") for c in chroms],
                              bim=os.path.join(out, "c.bim"), sample_info=os.path.join(out, "c.sample_info.txt")),
        params=SimpleNamespace(out=out, **params),
        output=SimpleNamespace(summary=os.path.join(out, "summary.tsv"),
                               tables=[os.path.join(out, f"genome.{t}.txt.gz") for t in columns.TABLES]))
    with open(sm.input.bim, "w") as f:
        f.writelines(f"{c}\trs{c}\t0\t1\tA\tG\n" for c in chroms)
    with open(sm.input.sample_info, "w") as f:
        f.write("ID_1 ID_2 ID_imp genotypingSet inUniformAncestrySet\n")
    merge_tables.main(sm)
    rows = [r.decode().split("\t") for r in lines(os.path.join(out, "genome.sample_qc.txt.gz"))]
    assert rows[0] == columns.GENOME_SAMPLE_QC
    return {r[1]: dict(zip(rows[0], r)) for r in rows[1:]}


def lrr_sums(values):
    """nLRR, sumLRR, sumSqLRR and the neighbouring pairs' sums in 4096ths of one chromosome's LRR."""
    q = [int(math.floor(v * 4096 + 0.5)) if v >= 0 else -int(math.floor(-v * 4096 + 0.5)) for v in values]
    a, b = q[:-1], q[1:]
    return {"nLRR": len(values), "sumLRR": sum(values), "sumSqLRR": sum(v * v for v in values),
            "nLrrPairs": len(a), "sumLrrA4096": sum(a), "sumLrrB4096": sum(b), "sumSqLrrA4096": sum(x * x for x in a),
            "sumSqLrrB4096": sum(x * x for x in b), "sumLrrAB4096": sum(x * y for x, y in zip(a, b)),
            "nCalled": len(values), "nHet": len(values) // 3}, (a, b)


def test_intensity_statistics_over_the_autosomes_agreement_over_every_chromosome(tmp_path):
    """A man's X LRR sits about 0.4 lower (one copy): pooled with his autosomes it makes his LRR
    look wavy and spread; the genome-wide intensity columns leave it to the sex check."""
    out = str(tmp_path)
    rng = random.Random(5)
    auto = [rng.gauss(0, 0.2) for _ in range(200)]
    x = [rng.gauss(-0.4, 0.2) for _ in range(200)]
    s1, (a1, b1) = lrr_sums(auto)
    sx, _ = lrr_sums(x)
    s1.update(nPhased=40, nDiscordPhased=1)
    sx.update(nPhased=10, nDiscordPhased=1)
    write_sums(out, "1", {"man": s1})
    write_sums(out, "23", {"man": sx})
    genome = merged_qc(out, ["1", "23"], autosomes=["1"])["man"]
    assert math.isclose(float(genome["lrrAutocorr"]), statistics.correlation(a1, b1), rel_tol=1e-5)
    assert abs(float(genome["lrrAutocorr"])) < 0.1
    assert math.isclose(float(genome["meanLRR"]), statistics.mean(auto), rel_tol=1e-5)
    assert math.isclose(float(genome["sdLRR"]), statistics.stdev(auto), rel_tol=1e-5)
    assert (genome["nLRR"], genome["nCalled"], genome["nHet"]) == ("200", "200", "66")
    # The agreement with the phased data: both chromosomes.
    assert (genome["nPhased"], genome["discordPhased"]) == ("50", "0.04")
    # The same sums with X counted as an autosome: the fault the rule keeps away.
    pooled = merged_qc(out, ["1", "23"])["man"]
    assert float(pooled["lrrAutocorr"]) > 0.15 and float(pooled["sdLRR"]) > float(genome["sdLRR"]) + 0.05


def test_contamination_and_its_standard_error_from_the_summed_sums(tmp_path):
    """The slope and its standard error from the two chromosomes' sums: those of a least-squares
    fit over all their points."""
    out = str(tmp_path)
    rng = random.Random(9)
    points = []
    for _ in range(800):
        x = rng.uniform(0.1, 0.9)
        points.append((round(x * 65536), round((0.04 * x + 0.01 + rng.gauss(0, 0.03)) * 65536)))
    halves = {}
    for chrom, part in (("1", points[:500]), ("2", points[500:])):
        halves[chrom] = {"nHomBaf": len(part), "sumX65536": sum(x for x, _ in part),
                         "sumSqX65536": sum(x * x for x, _ in part), "sumY65536": sum(y for _, y in part),
                         "sumXY65536": sum(x * y for x, y in part), "sumSqY65536": sum(y * y for _, y in part)}
        write_sums(out, chrom, {"s": halves[chrom]})
    genome = merged_qc(out, ["1", "2"], autosomes=["1", "2"])["s"]
    xs, ys = [x for x, _ in points], [y for _, y in points]
    fit = statistics.linear_regression(xs, ys)
    mx = statistics.mean(xs)
    residual = sum((y - fit.intercept - fit.slope * x) ** 2 for x, y in points)
    se = math.sqrt(residual / (len(points) - 2) / sum((x - mx) ** 2 for x in xs))
    assert math.isclose(float(genome["contamination"]), fit.slope, rel_tol=1e-5)
    assert math.isclose(float(genome["contaminationSE"]), se, rel_tol=1e-5)
    assert 0.002 < se < 0.01
    # Chromosome 2 alone has fewer than 500 informative calls: no estimate, no SE.
    alone = merged_qc(out, ["2"], autosomes=["2"])["s"]
    assert (alone["contamination"], alone["contaminationSE"].strip()) == ("NA", "NA")


@pytest.mark.parametrize("last_line_end", [b"\n", b""])
def test_concatenation_in_blocks_gives_the_bytes_of_line_by_line(tmp_path, last_line_end):
    """Tables larger than the copy's block, lines straddling its edges, a line end exactly at an
    edge and a last table ending without one: each line behind its chrom, and the same gzip bytes as the
    merge wrote when it copied line by line."""
    out = str(tmp_path)
    header = b"snpID\tx\n"
    rng = random.Random(3)
    parts = {}
    for chrom, size in (("1", (1 << 20) - len(header) - 8), ("2", 3 << 20), ("X", 10)):
        body = bytearray()
        while len(body) < size:
            body += b"rs%d\t%s\n" % (len(body), b"y" * rng.randrange(0, 300))
        # Chromosome 1's first block of 1 MiB ends right after a line end.
        if chrom == "1":
            body = body[: (1 << 20) - len(header)]
            body = body[: body.rindex(b"\n") + 1] + b"z" * ((1 << 20) - len(header) - body.rindex(b"\n") - 2) + b"\n"
            assert len(header) + len(body) == 1 << 20
            body += b"rs_after_edge\t1\n"
        # Only the last table can end without a line end: the rows of the next would join it.
        parts[chrom] = header + bytes(body[:-1]) + (last_line_end if chrom == "X" else b"\n")
        os.makedirs(os.path.join(out, f"chr{chrom}"))
        with gzip.open(os.path.join(out, f"chr{chrom}", "check_inputs.snp_stats.txt.gz"), "wb") as f:
            f.write(parts[chrom])
    dest = os.path.join(out, "genome.snp_stats.txt.gz")
    merge_tables.concatenate(out, "snp_stats", [("1", 0), ("2", 0), ("X", 0)], dest)

    expected = [b"chrom\t" + header]
    for chrom, text in parts.items():
        expected += [chrom.encode() + b"\t" + line for line in text[len(header):].splitlines(keepends=True)]
    with open(dest, "rb") as f:
        merged = f.read()
    assert gzip.decompress(merged).splitlines(keepends=True) == expected
    # One deflate stream at level 6, no name or time: as written line by line before.
    with open(os.path.join(out, "line_by_line.gz"), "wb") as f, gzip.GzipFile(
            filename="", mode="wb", fileobj=f, compresslevel=6, mtime=0) as z:
        z.writelines(expected)
    with open(os.path.join(out, "line_by_line.gz"), "rb") as f:
        assert merged == f.read()
