"""split_genome: rows go verbatim to their chromosome's file in one pass, column 3 is
converted from centimorgans as decimal text, and inputs that do not line up are refused with
an ERROR line naming the file and the numbers, leaving no output behind. Outputs that would
overwrite an input or each other are refused before anything is written; a failed write or a
signal leaves no output either."""

import errno
import gzip
import os
import random
import resource
import signal
import subprocess
import time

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
    for source, template, *level in (("m.txt", "out/c{chrom}.txt"), ("m.txt.gz", "out/z{chrom}.txt.gz"),
                                     ("m.txt", "out/f{chrom}.txt.gz", "--fast")):
        r = run([binary("split_genome"), "matrix", "g.bim", source, template, *level], cwd=cohort)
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


def test_words_split_as_check_inputs_splits_them(cohort):
    # A vertical tab, a form feed or a carriage return separates words for check_inputs, so the
    # chromosome and the column converted are the words it reads; the line is kept as it was.
    bim = ["1\x0brs1\x0c0.1\t100\tA\tG\r\n", "1 rs2 0.2\r200 C T\n", "2\r\trs3 19.2345 100 A C\n"]
    write(cohort + "/g.bim", "".join(bim))
    write(cohort + "/g.bed", b"\x6c\x1b\x01" + b"".join(BED_ROWS[:3]))
    r = run([binary("split_genome"), "plink", "g", "out/w{chrom}", "--centimorgans"], cwd=cohort)
    assert (r.returncode, r.stderr) == (0, "")
    assert sorted(os.listdir(cohort + "/out")) == ["w1.bed", "w1.bim", "w1.fam", "w2.bed", "w2.bim", "w2.fam"]
    assert read(cohort + "/out/w1.bim").decode() == "1\x0brs1\x0c0.001\t100\tA\tG\r\n1 rs2 0.002\r200 C T\n"
    assert read(cohort + "/out/w2.bim").decode() == "2\r\trs3 0.192345 100 A C\n"
    assert read(cohort + "/out/w2.bed") == b"\x6c\x1b\x01" + BED_ROWS[2]


# Several MiB of text, so that outputs hold many gzip members and inputs many BGZF blocks:
# chromosomes of 130, 3 and 90 rows of 1,500 entries.
BIG_CHROMS = (("1", 130), ("2", 3), ("5", 90))


@pytest.fixture
def big(tmp_path):
    rng = random.Random(5)
    d = str(tmp_path)
    rows = {c: ["\t".join(f"{rng.uniform(-1, 1):.3f}" for _ in range(1500)) + "\n" for _ in range(n)]
            for c, n in BIG_CHROMS}
    write(d + "/g.bim", "".join(f"{c}\trs{c}_{k}\t0\t{k + 1}\tA\tG\n" for c, n in BIG_CHROMS for k in range(n)))
    text = "".join(row for c, _ in BIG_CHROMS for row in rows[c]).encode()
    write(d + "/m.txt.gz", text)
    with open(d + "/m.bgz.gz", "wb") as f:
        f.write(subprocess.run(["bgzip", "-c"], input=text, capture_output=True, check=True).stdout)
    return d, {c: "".join(r).encode() for c, r in rows.items()}


@pytest.mark.parametrize("source", ["m.txt.gz", "m.bgz.gz"])
def test_threads_give_the_same_bytes(big, source):
    d, rows = big
    for suffix, level in ((".txt.gz", ["--fast"]), (".txt.gz", []), (".txt", [])):
        outputs = {}
        for threads in (1, 2, 4, 8):
            template = f"t{threads}_{{chrom}}{suffix}"
            r = run([binary("split_genome"), "matrix", "g.bim", source, template, *level, "--threads", threads], cwd=d)
            assert (r.returncode, r.stderr) == (0, "")
            outputs[threads] = {c: open(os.path.join(d, template.replace("{chrom}", c)), "rb").read() for c in rows}
        for c, text in rows.items():
            assert read(os.path.join(d, f"t1_{c}{suffix}")) == text
            assert len({outputs[t][c] for t in outputs}) == 1, (c, suffix, level)


@pytest.mark.parametrize("source", ["m.txt.gz", "m.bgz.gz"])
def test_damage_with_threads_reported_as_without(big, source):
    d, _ = big
    path = os.path.join(d, source)
    with open(path, "r+b") as f:
        f.seek(os.path.getsize(path) // 2)
        f.write(b"\xff" * 64)
    errors = set()
    for threads in (1, 2, 4, 8):
        r = run([binary("split_genome"), "matrix", "g.bim", source, "out{chrom}.txt.gz", "--fast", "--threads",
                 threads], cwd=d)
        assert r.returncode == 1
        errors.add(r.stderr)
        assert not [f for f in os.listdir(d) if f.startswith("out")]
    assert len(errors) == 1 and errors.pop().startswith(f"ERROR: Unable to read file: {source}: gzip"), errors


def cut(path, keep):
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[:keep])


WHOLE_MATRIX = "; a row missing or extra anywhere shifts every row after it, so the whole matrix is affected"

# (name, how to spoil the cohort, command, the ERROR line)
REFUSALS = [
    ("matrix one row short", lambda d: write(d + "/m.txt", "".join(MATRIX[:5])),
     ["matrix", "g.bim", "m.txt", "out/c{chrom}"], "ERROR: m.txt has 5 rows; g.bim has 6 lines, one per variant, "
                                                   "and every line needs its row: the rows run out in chromosome X "
                                                   "(line 6 of g.bim has none)" + WHOLE_MATRIX),
    ("matrix rows run out in the middle", lambda d: write(d + "/m.txt", "".join(MATRIX[:3])),
     ["matrix", "g.bim", "m.txt", "out/c{chrom}"], "ERROR: m.txt has 3 rows; g.bim has 6 lines, one per variant, "
                                                   "and every line needs its row: the rows run out in chromosome 2 "
                                                   "(line 4 of g.bim has none)" + WHOLE_MATRIX),
    ("matrix one row long", lambda d: write(d + "/m.txt", "".join(MATRIX) + "\nextra\n"),
     ["matrix", "g.bim", "m.txt", "out/c{chrom}"], "ERROR: m.txt has 7 rows; g.bim has 6 lines, one per variant, "
                                                   "and every line needs its row: the rows go on past the last line "
                                                   "of g.bim (chromosome X)" + WHOLE_MATRIX),
    ("gzip matrix cut short", lambda d: cut(d + "/m.txt.gz", 30),
     ["matrix", "g.bim", "m.txt.gz", "out/c{chrom}"], "ERROR: Unable to read file: m.txt.gz: gzip data cut short after line 0"),
    ("chromosome out of block", lambda d: write(d + "/g.bim", BIM.replace("2\trs5", "1\trs5")),
     ["matrix", "g.bim", "m.txt", "out/c{chrom}"],
     "ERROR: chromosomes of g.bim are not contiguous: chromosome 1 (lines 1-2) appears again in line 5 after "
     "chromosome 2; sort the fileset by chromosome"),
    ("bed of other size", lambda d: write(d + "/g.bed", b"\x6c\x1b\x01" + b"".join(BED_ROWS[:5])),
     ["plink", "g", "out/c{chrom}"],
     "ERROR: g.bed has 13 bytes; 6 variants of 5 samples (2 bytes a row) need 15"),
    ("fast level of a plink split", lambda d: None, ["plink", "g", "out/c{chrom}", "--fast"],
     "ERROR: --fast applies to the .gz output of split_genome matrix"),
    ("threads of a plink split", lambda d: None, ["plink", "g", "out/c{chrom}", "--threads", "2"],
     "ERROR: --threads applies to split_genome matrix"),
    ("zero threads", lambda d: None, ["matrix", "g.bim", "m.txt", "out/c{chrom}", "--threads", "0"],
     'ERROR: --threads needs a whole number from 1 to 9999, not "0"'),
    ("threads not a number", lambda d: None, ["matrix", "g.bim", "m.txt", "out/c{chrom}", "--threads", "4x"],
     'ERROR: --threads needs a whole number from 1 to 9999, not "4x"'),
    ("chromosome not in the bim", lambda d: None, ["matrix", "g.bim", "m.txt", "out/c{chrom}", "--chrom", "3"],
     "ERROR: chromosome 3 is not in g.bim"),
    ("chromosome name with a slash", lambda d: write(d + "/g.bim", BIM.replace("X\trs6", "../X\trs6")),
     ["matrix", "g.bim", "m.txt", "out/c{chrom}"],
     'ERROR: chromosome name "../X" in line 6 of g.bim cannot be part of a file name'),
    # A NUL cut the file name short: chromosomes 2 and X went into one file.
    ("chromosome name with a NUL", lambda d: write(d + "/g.bim", BIM.replace("2\t", "2\0a\t").replace("X\t", "2\0b\t")),
     ["matrix", "g.bim", "m.txt", "out/c{chrom}"],
     'ERROR: chromosome name "2\\x00a" in line 3 of g.bim holds a control character and cannot be part of a file name'),
    ("chromosome name with an escape", lambda d: write(d + "/g.bim", BIM.replace("X\trs6", "X\x1b[1m\trs6")),
     ["plink", "g", "out/c{chrom}"],
     'ERROR: chromosome name "X\\x1b[1m" in line 6 of g.bim holds a control character and cannot be part of a file name'),
]


@pytest.mark.parametrize("spoil,args,error", [case[1:] for case in REFUSALS], ids=[case[0] for case in REFUSALS])
def test_refusals_leave_no_output(cohort, spoil, args, error):
    spoil(cohort)
    r = run([binary("split_genome")] + args, cwd=cohort)
    assert r.returncode == 1
    assert r.stderr == error + "\n"
    assert os.listdir(cohort + "/out") == []


def snapshot(d):
    """Every file and link under d: a link's target, a file's bytes."""
    files = {}
    for root, dirs, names in os.walk(d):
        for name in dirs + names:
            p = os.path.join(root, name)
            files[os.path.relpath(p, d)] = (os.readlink(p) if os.path.islink(p) else
                                            None if os.path.isdir(p) else read(p))
    return files


def each(*steps):
    return lambda d: [step(d) for step in steps]


# (name, how to lay out the files, command, the ERROR line). The first two lost an input:
# truncated by the split that read it, then removed as an unfinished output.
OVERLAPS = [
    ("output named as the matrix", lambda d: write(d + "/g.bim", BIM.replace("X\trs6", "txt\trs6")),
     ["matrix", "g.bim", "m.txt", "m.{chrom}"], "the output m.txt is the same file as the input m.txt"),
    ("output named as the bed", lambda d: write(d + "/g.bim", BIM.replace("X\trs6", "g\trs6")),
     ["plink", "g", "{chrom}"], "the output g.bed is the same file as the input g.bed"),
    ("output a symbolic link to the matrix", lambda d: os.symlink("../m.txt", d + "/out/c2"),
     ["matrix", "g.bim", "m.txt", "out/c{chrom}"], "the output out/c2 is the same file as the input m.txt"),
    ("output a hard link to the fam", lambda d: os.link(d + "/g.fam", d + "/out/cX.fam"),
     ["plink", "g", "out/c{chrom}"], "the output out/cX.fam is the same file as the input g.fam"),
    ("template through a linked directory", each(lambda d: os.symlink("..", d + "/out/up"),
                                                 lambda d: write(d + "/g.bim", BIM.replace("X\trs6", "g\trs6"))),
     ["plink", "g", "out/up/{chrom}"], "the output out/up/g.bed is the same file as the input g.bed"),
    ("two outputs linked to one new file", each(lambda d: os.symlink("new", d + "/out/c1"),
                                                lambda d: os.symlink("../out/new", d + "/out/cX")),
     ["matrix", "g.bim", "m.txt", "out/c{chrom}"], "the outputs out/c1 and out/cX are the same file"),
    ("two outputs hard-linked", each(lambda d: write(d + "/out/c2.bim", "old"),
                                     lambda d: os.link(d + "/out/c2.bim", d + "/out/cX.bim")),
     ["plink", "g", "out/c{chrom}"], "the outputs out/c2.bim and out/cX.bim are the same file"),
]


@pytest.mark.parametrize("lay_out,args,error", [case[1:] for case in OVERLAPS], ids=[case[0] for case in OVERLAPS])
def test_outputs_that_are_inputs_or_each_other_refused_before_writing(cohort, lay_out, args, error):
    lay_out(cohort)
    before = snapshot(cohort)
    r = run([binary("split_genome")] + args, cwd=cohort)
    reason = ("; writing it would destroy the input" if "input" in error else
              "; every chromosome needs a file of its own")
    assert (r.returncode, r.stderr) == (1, "ERROR: " + error + reason + "\n")
    assert snapshot(cohort) == before


@pytest.mark.parametrize("args,error", [
    (["matrix", "g.bim", "m.txt", "out/c{chrom}"], "ERROR: Unable to write file: out/c1"),
    (["plink", "g", "out/c{chrom}"], "ERROR: Unable to write file: out/c1.fam"),
], ids=["matrix", "plink"])
def test_write_past_a_file_size_limit_leaves_no_output(cohort, args, error):
    # 16 bytes a file: chromosome 1's matrix rows and .fam need more, its .bed less. The
    # default action of SIGXFSZ (restored for the child) would end the split on the spot.
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))
    r = run([binary("split_genome")] + args, cwd=cohort, preexec_fn=limit)
    assert (r.returncode, r.stderr) == (1, error + "\n")
    assert os.listdir(cohort + "/out") == []


def open_fifo_for_writing(path, proc):
    """The write end of a FIFO once the process has opened its read end (without hanging if it
    fails first)."""
    deadline = time.monotonic() + 60
    while True:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
            assert proc.poll() is None, proc.communicate()
            assert time.monotonic() < deadline, "the split never opened the matrix"
            time.sleep(0.02)
    os.set_blocking(fd, True)
    return os.fdopen(fd, "wb")


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_signal_removes_the_outputs(tmp_path, sig):
    d = str(tmp_path)
    # Chromosome 2's rows fill well over the 1 MiB the splitter reads at a time. Half of them
    # through a FIFO left open: chromosome 1's file is finished, chromosome 2's begun, and the
    # split waits in a read for the rest.
    rows = 30000
    write(d + "/g.bim", "1\trs0\t0\t1\tA\tG\n" + "".join(f"2\trs{i}\t0\t{i}\tA\tG\n" for i in range(1, rows)) +
          "3\trs_end\t0\t1\tA\tG\n")
    os.mkfifo(d + "/m.txt")
    os.mkdir(d + "/out")
    # SIGINT may come ignored from a background parent, and an ignored one stays ignored.
    proc = subprocess.Popen([binary("split_genome"), "matrix", "g.bim", "m.txt", "out/c{chrom}"], cwd=d,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        with open_fifo_for_writing(d + "/m.txt", proc) as fifo:
            fifo.write(("0.25\t" * 20 + "0.25\n").encode() * (rows // 2))
            fifo.flush()
            deadline = time.monotonic() + 60
            while sorted(os.listdir(d + "/out")) != ["c1", "c2"]:
                assert proc.poll() is None, proc.communicate()
                assert time.monotonic() < deadline, os.listdir(d + "/out")
                time.sleep(0.02)
            proc.send_signal(sig)
            out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert (proc.returncode, out, err) == (-sig, b"", b"")
    assert os.listdir(d + "/out") == []
