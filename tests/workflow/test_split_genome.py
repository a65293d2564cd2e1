"""split_genome: rows go verbatim to their chromosome's file in one pass, column 3 is
converted from centimorgans as decimal text, and inputs that do not line up are refused with
an ERROR line naming the file and the numbers, leaving no output behind."""

import gzip
import os

import pytest

from conftest import binary, run

# Chromosomes 1 (2 variants), 2 (3), X (1); blanks of either kind between fields.
BIM = ("1\trs1\t0.1\t100\tA\tG\n"
       "1 rs2 0.2 200 C T\n"
       "2\trs3\t19.2345\t100\tA\tC\n"
       "2\trs4\t0\t150\tG\tT\n"
       "2\trs5\t-5\t160\tG\tT\n"
       "X\trs6\t1.5e3\t100\tA\tT\n")
FAM = "".join(f"F{i} I{i} 0 0 0 -9\n" for i in range(5))  # 5 samples: 2 bytes a row
BED_ROWS = [bytes([m, 0x10 + m]) for m in range(6)]
MATRIX = ["0.1\t0.2\tNA\t0.4\t0.5\n", "1\t2\t3\t4\t5\r\n", "a\n", "b\n", "c\n", "last row without line end"]


def write(path, data):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def read(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        return f.read()


@pytest.fixture
def cohort(tmp_path):
    d = str(tmp_path)
    write(d + "/g.bim", BIM)
    write(d + "/g.fam", FAM)
    write(d + "/g.bed", b"\x6c\x1b\x01" + b"".join(BED_ROWS))
    write(d + "/m.txt", "".join(MATRIX))
    write(d + "/m.txt.gz", "".join(MATRIX))
    os.mkdir(d + "/out")
    return d


def test_matrix_rows_verbatim_by_chromosome(cohort):
    for source, template in (("m.txt", "out/c{chrom}.txt"), ("m.txt.gz", "out/z{chrom}.txt.gz")):
        r = run([binary("split_genome"), "matrix", "g.bim", source, template], cwd=cohort)
        assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
        for chrom, rows in (("1", MATRIX[0:2]), ("2", MATRIX[2:5]), ("X", MATRIX[5:])):
            assert read(os.path.join(cohort, template.replace("{chrom}", chrom))) == "".join(rows).encode()

    # Chosen chromosomes only.
    r = run([binary("split_genome"), "matrix", "g.bim", "m.txt", "out/only{chrom}", "--chrom", "2"], cwd=cohort)
    assert r.returncode == 0
    assert sorted(f for f in os.listdir(cohort + "/out") if f.startswith("only")) == ["only2"]


def test_plink_split_and_centimorgans(cohort):
    r = run([binary("split_genome"), "plink", "g", "out/m{chrom}"], cwd=cohort)
    assert (r.returncode, r.stderr) == (0, "")
    r = run([binary("split_genome"), "plink", "g", "out/cm{chrom}", "--centimorgans"], cwd=cohort)
    assert (r.returncode, r.stderr) == (0, "")
    lines = BIM.splitlines(keepends=True)
    for chrom, span in (("1", slice(0, 2)), ("2", slice(2, 5)), ("X", slice(5, 6))):
        base = os.path.join(cohort, "out")
        assert read(f"{base}/m{chrom}.bim").decode() == "".join(lines[span])
        assert read(f"{base}/m{chrom}.fam").decode() == FAM
        assert read(f"{base}/cm{chrom}.bed") == b"\x6c\x1b\x01" + b"".join(BED_ROWS[span])
    # The decimal point moves two places; the exponent takes the division; the rest of the
    # line stays as it was.
    assert read(cohort + "/out/cm1.bim").decode() == "1\trs1\t0.001\t100\tA\tG\n1 rs2 0.002 200 C T\n"
    assert read(cohort + "/out/cm2.bim").decode() == (
        "2\trs3\t0.192345\t100\tA\tC\n2\trs4\t0.00\t150\tG\tT\n2\trs5\t-0.05\t160\tG\tT\n")
    assert read(cohort + "/out/cmX.bim").decode() == "X\trs6\t1.5e1\t100\tA\tT\n"


def cut(path, keep):
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[:keep])


# (name, how to spoil the cohort, command, the ERROR line)
REFUSALS = [
    ("matrix one row short", lambda d: write(d + "/m.txt", "".join(MATRIX[:5])),
     ["matrix", "g.bim", "m.txt", "out/c{chrom}"], "ERROR: m.txt has 5 rows; g.bim has 6 lines, one per variant, "
                                                   "and every line needs its row"),
    ("matrix one row long", lambda d: write(d + "/m.txt", "".join(MATRIX) + "\nextra\n"),
     ["matrix", "g.bim", "m.txt", "out/c{chrom}"], "ERROR: m.txt has 7 rows; g.bim has 6 lines, one per variant, "
                                                   "and every line needs its row"),
    ("gzip matrix cut short", lambda d: cut(d + "/m.txt.gz", 30),
     ["matrix", "g.bim", "m.txt.gz", "out/c{chrom}"], "ERROR: Unable to read file: m.txt.gz: gzip data cut short after line 0"),
    ("chromosome out of block", lambda d: write(d + "/g.bim", BIM.replace("2\trs5", "1\trs5")),
     ["matrix", "g.bim", "m.txt", "out/c{chrom}"],
     "ERROR: chromosomes of g.bim are not contiguous: chromosome 1 (lines 1-2) appears again in line 5 after "
     "chromosome 2; sort the fileset by chromosome"),
    ("bed of other size", lambda d: write(d + "/g.bed", b"\x6c\x1b\x01" + b"".join(BED_ROWS[:5])),
     ["plink", "g", "out/c{chrom}"],
     "ERROR: g.bed has 13 bytes; 6 variants of 5 samples (2 bytes a row) need 15"),
    ("chromosome not in the bim", lambda d: None, ["matrix", "g.bim", "m.txt", "out/c{chrom}", "--chrom", "3"],
     "ERROR: chromosome 3 is not in g.bim"),
    ("chromosome name with a slash", lambda d: write(d + "/g.bim", BIM.replace("X\trs6", "../X\trs6")),
     ["matrix", "g.bim", "m.txt", "out/c{chrom}"],
     'ERROR: chromosome name "../X" in line 6 of g.bim cannot be part of a file name'),
]


@pytest.mark.parametrize("spoil,args,error", [case[1:] for case in REFUSALS], ids=[case[0] for case in REFUSALS])
def test_refusals_leave_no_output(cohort, spoil, args, error):
    spoil(cohort)
    r = run([binary("split_genome")] + args, cwd=cohort)
    assert r.returncode == 1
    assert r.stderr == error + "\n"
    assert os.listdir(cohort + "/out") == []
