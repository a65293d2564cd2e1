"""Shared pieces of the workflow and splitter tests: the binaries under test (paths from the
environment that ctest sets), a small simulated genome-wide cohort, and an independent hand
split of it (plain Python, not the splitter) to run check_inputs on."""

import gzip
import math
import os
import shutil
import struct
import subprocess
import sys
from decimal import Decimal

import pytest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SNAKEFILE = os.path.join(REPO, "workflow", "Snakefile")
sys.path.insert(0, os.path.join(REPO, "report"))
from cireport import columns  # noqa: E402

# Every table of a workflow's check job: the run's tables and the sums it writes for the merge.
TABLES = list(columns.TABLES) + ["sample_qc_sums"]


def binary(name):
    path = os.environ.get(name.upper() + "_BIN")
    if not path:
        pytest.fail(f"{name.upper()}_BIN is not set (ctest sets it)")
    return path


def run(args, cwd, **kw):
    return subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, text=True, **kw)


def simulate(workdir, *extra):
    """A 3-chromosome cohort in workdir/data; returns the config text the simulator printed."""
    os.makedirs(os.path.join(workdir, "data"), exist_ok=True)
    r = run([binary("simulate_cohort"), "--samples", "40", "--variants", "100", "--chromosomes", "3",
             "--sets", "2", "--bgen-files", "2", "--gzip-matrices", "--seed", "11", "--out-dir", "data",
             "--prefix", "c", "--check-out", "out", *extra], cwd=workdir)
    assert r.returncode == 0, r.stderr
    return r.stdout


def run_workflow(workdir, config_text, *options, env=None, check_inputs=None):
    """The workflow on the given config text: on 2 local cores unless options say otherwise."""
    config = os.path.join(workdir, "config.yaml")
    with open(config, "w") as f:
        f.write(config_text)
        f.write(f'check_inputs: "{check_inputs or binary("check_inputs")}"\nsplit_genome: "{binary("split_genome")}"\n'
                f'lrr_summary: "{binary("lrr_summary")}"\n')
    snakemake = shutil.which("snakemake", path="/usr/bin") or pytest.fail(
        "snakemake is not installed: scripts/install-deps.sh installs it")
    return run([snakemake, "-s", SNAKEFILE, "--configfile", config, *(options or ("--cores", "2")),
                "--directory", workdir], cwd=workdir, env=env)


def job_counts(stderr):
    """Snakemake's "Job stats" table: the jobs it ran, by rule."""
    lines = stderr.splitlines()
    start = lines.index("Job stats:") + 3
    counts = {}
    for line in lines[start:]:
        fields = line.split()
        if not fields or fields[0] == "total":
            break
        counts[fields[0]] = int(fields[1])
    return counts


def read_lines(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        return f.read().splitlines(keepends=True)


def rewrite_gz_lines(path, edit):
    """A gzip input's lines replaced by edit(lines): the faults the tests plant."""
    lines = edit(read_lines(path))
    with gzip.open(path, "wb") as f:
        f.writelines(lines)


def break_chromosome_2(w):
    """Haplotypes of chromosome 2 with a line of the wrong length."""
    rewrite_gz_lines(os.path.join(w, "data", "c.chr2.phased.haps.gz"),
                     lambda lines: lines[:5] + [lines[5].rstrip(b"\n") + b" 0 1\n"] + lines[6:])


def cohort_blocks(bim_lines):
    """Line numbers of each chromosome, chromosomes in order of appearance."""
    blocks = {}
    for i, line in enumerate(bim_lines):
        blocks.setdefault(line.split()[0].decode(), []).append(i)
    return blocks


def morgans_from_centimorgans(line):
    fields = line.decode().split("\t")
    fields[2] = str(Decimal(fields[2]) / 100)
    return "\t".join(fields).encode()


def hand_split(workdir, chroms, centimorgans=False, offset=False):
    """The cohort's fileset and matrices cut into the given chromosomes, written to
    workdir/hand/. With offset, the chromosomes are laid end to end into one run: each later
    chromosome moved by 100 Mb and 1 Morgan, its variant IDs made distinct."""
    data = os.path.join(workdir, "data", "c")
    bim = read_lines(data + ".bim")
    lrr, theta = read_lines(data + ".lrr.txt.gz"), read_lines(data + ".theta.txt.gz")
    with open(data + ".bed", "rb") as f:
        bed = f.read()
    row = (len(read_lines(data + ".fam")) + 3) // 4
    blocks = cohort_blocks(bim)
    out = os.path.join(workdir, "hand", "whole" if offset else "")
    os.makedirs(out, exist_ok=True)

    def write(prefix, lines):
        with open(prefix + ".bim", "wb") as f:
            for k, i in lines:
                line = morgans_from_centimorgans(bim[i]) if centimorgans else bim[i]
                if k:
                    fields = line.decode().split("\t")
                    fields[1] = f"c{k}_{fields[1]}"
                    fields[2] = str(Decimal(fields[2]) + k)
                    fields[3] = str(int(fields[3]) + k * 100_000_000)
                    line = "\t".join(fields).encode()
                f.write(line)
        with open(prefix + ".bed", "wb") as f:
            f.write(bed[:3] + b"".join(bed[3 + i * row: 3 + (i + 1) * row] for _, i in lines))
        shutil.copy(data + ".fam", prefix + ".fam")
        for name, rows in (("lrr", lrr), ("theta", theta)):
            with open(prefix + "." + name + ".txt", "wb") as f:
                f.write(b"".join(rows[i] for _, i in lines))

    if offset:
        write(os.path.join(out, "genome"), [(k, i) for k, c in enumerate(chroms) for i in blocks[c]])
    else:
        for c in chroms:
            write(os.path.join(out, "chr" + c), [(0, i) for i in blocks[c]])
    return out


def check(workdir, bfile, haps_chrom, out):
    """check_inputs on a hand-split fileset with one chromosome's haplotypes and BGEN files,
    writing the sums table as the workflow's runs do."""
    data = os.path.join(workdir, "data", f"c.chr{haps_chrom}")
    return run([binary("check_inputs"), out, os.path.join(workdir, "data", "c.sample_info.txt"), bfile,
                bfile + ".lrr.txt", bfile + ".theta.txt", data + ".phased", data + ".imputed1.bgen",
                data + ".imputed2.bgen"], cwd=workdir, env=dict(os.environ, CHECK_INPUTS_SAMPLE_QC_SUMS="1"))


def assert_chromosome_tables_match_hand_split(workdir, chroms, centimorgans=False):
    hand = hand_split(workdir, chroms, centimorgans=centimorgans)
    for c in chroms:
        ref = os.path.join(hand, "chr" + c + ".check")
        r = check(workdir, os.path.join(hand, "chr" + c), c, ref)
        assert r.returncode == 0, r.stdout + r.stderr
        for table in TABLES:
            with open(f"{ref}.{table}.txt.gz", "rb") as a, \
                    open(os.path.join(workdir, "out", "chr" + c, f"check_inputs.{table}.txt.gz"), "rb") as b:
                assert a.read() == b.read(), f"chromosome {c}, {table}"


def whole_genome_sample_stats(workdir, chroms):
    """Per-sample missingness of one check_inputs run over the given chromosomes laid end to end."""
    whole = hand_split(workdir, chroms, offset=True)
    prefix = os.path.join(whole, "genome")
    r = check(workdir, prefix, chroms[0], prefix + ".check")
    assert r.returncode == 0, r.stdout + r.stderr
    return read_lines(prefix + ".check.sample_stats.txt.gz")


def laid_end_to_end_haps(workdir, chroms, prefix):
    """The chromosomes' haplotypes as one file, IDs renamed as hand_split(offset=True) renames them."""
    data = os.path.join(workdir, "data", "c.chr{}.phased")
    samples = {b"".join(read_lines(data.format(c) + ".sample")) for c in chroms}
    assert len(samples) == 1, "the chromosomes' haplotypes list the same samples"
    with open(prefix + ".sample", "wb") as f:
        f.write(samples.pop())
    with gzip.open(prefix + ".haps.gz", "wb") as f:
        for k, c in enumerate(chroms):
            for line in read_lines(data.format(c) + ".haps.gz"):
                fields = line.split(b" ", 2)
                if k:
                    fields[1] = f"c{k}_".encode() + fields[1]
                f.write(b" ".join(fields))


def laid_end_to_end_bgen(workdir, chroms, name, dest):
    """The chromosomes' BGEN files of one name as one file, positions moved as
    hand_split(offset=True) moves them: the variant blocks patched and concatenated."""
    u16 = lambda b, at: struct.unpack_from("<H", b, at)[0]
    u32 = lambda b, at: struct.unpack_from("<I", b, at)[0]
    head, blocks = None, []
    for k, c in enumerate(chroms):
        prefix = os.path.join(workdir, "data", f"c.chr{c}.{name}")
        with open(prefix + ".bgen", "rb") as f:
            data = f.read()
        if head is None:
            head = bytearray(data[:u32(data, 0) + 4])
            shutil.copy(prefix + ".sample", dest + ".sample")
        at = u32(data, 0) + 4
        for _ in range(u32(data, 8)):
            start = at
            for _ in range(3):  # variant ID, rsid, chromosome
                at += 2 + u16(data, at)
            pos = u32(data, at)
            blocks.append(data[start:at] + struct.pack("<I", pos + k * 100_000_000))
            at += 4
            rest = at
            at += 2
            for _ in range(u16(data, rest)):  # alleles
                at += 4 + u32(data, at)
            at += 4 + u32(data, at)  # genotype block
            blocks.append(data[rest:at])
    struct.pack_into("<I", head, 8, sum(1 for b in blocks[::2]))
    with open(dest + ".bgen", "wb") as f:
        f.write(bytes(head) + b"".join(blocks))


def lrr_sums_by_chromosome(workdir, chroms):
    """Each sample's count, sum and sum of squares of its LRR values, per chromosome in .bim
    order and then over the chromosomes in the given order (as the workflow adds them up)."""
    data = os.path.join(workdir, "data", "c")
    blocks = cohort_blocks(read_lines(data + ".bim"))
    rows = read_lines(data + ".lrr.txt.gz")
    totals = None
    for c in chroms:
        sums = None
        for i in blocks[c]:
            values = rows[i].split()
            sums = sums or [[0, 0.0, 0.0] for _ in values]
            for s, v in zip(sums, values):
                x = float("nan") if v == b"NA" else float(v)
                if not math.isnan(x):
                    s[0] += 1
                    s[1] += x
                    s[2] += x * x
        totals = totals or [[0, 0.0, 0.0] for _ in sums]
        for t, s in zip(totals, sums):
            for j in range(3):
                t[j] += s[j]
    return totals


def whole_genome_sample_qc(workdir, chroms):
    """The per-sample quality over the given chromosomes, directly: one check_inputs run over the
    chromosomes laid end to end with all their haplotypes and BGEN files (whose counts and
    integer sums are those of the chromosomes together), with meanLRR and sdLRR computed from the
    LRR matrix, chromosome by chromosome (a single run adds the LRR values in another order), and
    the contamination's SE from that run's sums. The chromosomes are autosomes."""
    whole = hand_split(workdir, chroms, offset=True)
    prefix = os.path.join(whole, "genome")
    laid_end_to_end_haps(workdir, chroms, prefix + ".phased")
    for name in ("imputed1", "imputed2"):
        laid_end_to_end_bgen(workdir, chroms, name, prefix + "." + name)
    r = run([binary("check_inputs"), prefix + ".qc", os.path.join(workdir, "data", "c.sample_info.txt"), prefix,
             prefix + ".lrr.txt", prefix + ".theta.txt", prefix + ".phased", prefix + ".imputed1.bgen",
             prefix + ".imputed2.bgen"], cwd=workdir, env={**os.environ, "CHECK_INPUTS_SAMPLE_QC_SUMS": "1"})
    assert r.returncode == 0, r.stdout + r.stderr
    lines = read_lines(prefix + ".qc.sample_qc.txt.gz")
    # The genome's last column, the contamination's SE, from the one run's sums.
    sys.path.insert(0, os.path.join(REPO, "workflow", "scripts"))
    import merge_tables
    sums = [line.decode().rstrip("\n").split("\t") for line in read_lines(prefix + ".qc.sample_qc_sums.txt.gz")]
    se = [merge_tables.format_qc(merge_tables.contamination_se(
        {c: int(v) for c, v in zip(sums[0][2:], row[2:]) if c not in merge_tables.SAMPLE_QC_FLOAT_SUMS}))
        for row in sums[1:]]
    expected = [lines[0].rstrip(b"\n") + b"\tcontaminationSE\n"]
    for line, (n, s, ss), e in zip(lines[1:], lrr_sums_by_chromosome(workdir, chroms), se):
        fields = line.decode().rstrip("\n").split("\t")
        assert int(fields[2]) == n
        fields[3] = "%g" % (s / n) if n else "NA"
        var = (ss - s * s / n) / (n - 1) if n > 1 else float("nan")
        fields[4] = "NA" if math.isnan(var) else "%g" % math.sqrt(max(var, 0.0))
        expected.append(("\t".join(fields + [e]) + "\n").encode())
    return expected


def summary_rows(workdir):
    lines = read_lines(os.path.join(workdir, "out", "summary.tsv"))
    return [line.decode().rstrip("\n").split("\t") for line in lines]


# The chromosome codes plink2 writes, by --output-chr: letters, or numbers 23-26.
ARRAY_CODES = {"MT": ["1", "2", "3", "X", "Y", "XY", "MT"], "26": ["1", "2", "3", "23", "24", "25", "26"]}


def array_cohort(workdir, output_chr, *extra):
    """A cohort as plink2 writes one of a real array: chromosomes 1-3, X, Y, XY and MT in the
    codes of `--output-chr output_chr` (by plink2 when installed), in workdir/data/c, with
    haplotypes and BGEN files named chr1-3 and chrX. Simulated with --sex-chromosomes, which
    writes X, Y, XY and MT as an array gives them; plink2 rewrites the fileset in the codes asked
    for, the matrices' rows staying in .bim order. Returns the config text (every chromosome of
    the .bim); extra: more options of the simulator."""
    # No data/ yet: the simulator creates its --out-dir.
    assert not os.path.exists(os.path.join(workdir, "data"))
    r = run([binary("simulate_cohort"), "--samples", "40", "--variants", "60", "--chromosomes", "3",
             "--sex-chromosomes", "--sets", "2", "--bgen-files", "2", "--gzip-matrices", "--seed", "11",
             "--out-dir", "data", "--prefix", "s", "--check-out", "out", *extra], cwd=workdir)
    assert r.returncode == 0, r.stderr
    data = os.path.join(workdir, "data")
    sim = os.path.join(data, "s")
    assert cohort_blocks(read_lines(sim + ".bim")).keys() == set(ARRAY_CODES["MT"])
    for name in ("lrr", "theta"):
        os.rename(f"{sim}.{name}.txt.gz", os.path.join(data, f"c.{name}.txt.gz"))
    os.rename(sim + ".sample_info.txt", os.path.join(data, "c.sample_info.txt"))
    if shutil.which("plink2"):
        r = run(["plink2", "--bfile", sim, "--make-bed", "--output-chr", output_chr, "--out",
                 os.path.join(data, "c")], cwd=workdir)
        assert r.returncode == 0, r.stdout + r.stderr
    else:
        # As plink2 would write it: only the codes change.
        code = dict(zip(ARRAY_CODES["MT"], ARRAY_CODES[output_chr]))
        with open(os.path.join(data, "c.bim"), "wb") as f:
            for line in read_lines(sim + ".bim"):
                fields = line.split(b"\t", 1)
                f.write(code[fields[0].decode()].encode() + b"\t" + fields[1])
        for ext in (".bed", ".fam"):
            shutil.copy(sim + ext, os.path.join(data, "c" + ext))
    assert cohort_blocks(read_lines(os.path.join(data, "c.bim"))).keys() == set(ARRAY_CODES[output_chr])
    for name in ("1", "2", "3", "X"):
        for suffix in (".phased.haps.gz", ".phased.sample", ".imputed1.bgen", ".imputed1.sample", ".imputed2.bgen",
                       ".imputed2.sample"):
            os.rename(f"{sim}.chr{name}{suffix}", os.path.join(data, f"c.chr{name}{suffix}"))
    return ('sample_info: "data/c.sample_info.txt"\nbfile: "data/c"\nlrr: "data/c.lrr.txt.gz"\n'
            'theta: "data/c.theta.txt.gz"\nhaps: "data/c.chr{chrom}.phased"\n'
            'bgen: ["data/c.chr{chrom}.imputed1.bgen", "data/c.chr{chrom}.imputed2.bgen"]\nout: "out"\n')
