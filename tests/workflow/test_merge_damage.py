"""A damaged table of a chromosome that passed stops the merge with one line naming the table and
the damage, whichever chromosome and table it is, with no traceback."""

import gzip
import os

import pytest

from test_merge import IIDS, chromosome, merge


def emptied(path):
    open(path, "wb").close()


def cut(path):
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[: len(data) // 2])


def not_gzip(path):
    with open(path, "wb") as f:
        f.write(b"snpID\tAF\n")


def header_lost(path):
    with gzip.open(path, "wb") as f:
        f.write(b"")


@pytest.mark.parametrize("chrom, table, damage, cause", [
    ("1", "snp_stats", emptied, "empty, not even a header"),
    # Not the first chromosome: the damage is its own, not blamed on another's.
    ("3", "snp_stats", emptied, "empty, not even a header"),
    ("3", "sample_stats", emptied, "empty, not even a header"),
    ("1", "sample_qc_sums", header_lost, "empty, not even a header"),
    ("3", "sample_qc_sums", cut, "cut short (the gzip stream ends before its end marker)"),
    ("3", "imputed_stats", cut, "cut short"),
    ("3", "phased_stats", not_gzip, "Not a gzipped file"),
])
def test_a_damaged_table_is_named_with_its_damage(tmp_path, chrom, table, damage, cause):
    out = str(tmp_path)
    for c in ("1", "2", "3"):
        chromosome(out, c, IIDS)
    path = os.path.join(out, f"chr{chrom}", f"check_inputs.{table}.txt.gz")
    damage(path)
    with pytest.raises(SystemExit) as stop:
        merge(out, ["1", "2", "3"])
    message = str(stop.value.code)
    assert message.startswith(f"ERROR: {path}: {cause}"), message
    assert "\n" not in message


def rewritten(edit, cut_after=False):
    """A damage that rewrites a table's lines by edit(lines), then cuts it short if asked."""
    def damage(path):
        with gzip.open(path, "rb") as f:
            lines = f.read().splitlines(keepends=True)
        with gzip.open(path, "wb") as f:
            f.writelines(edit(lines))
        if cut_after:
            cut(path)
    return damage


DIFFER = "header or samples differ from the other chromosomes'"


@pytest.mark.parametrize("table", ["sample_stats", "sample_qc_sums"])
@pytest.mark.parametrize("damage, cause", [
    (rewritten(lambda ls: ls[:-1]), DIFFER),                        # a sample fewer
    (rewritten(lambda ls: ls + ls[-1:]), DIFFER),                   # a sample more
    (rewritten(lambda ls: ls[:1] + ls[2:3] + ls[1:2] + ls[3:]), DIFFER),  # two exchanged
    (rewritten(lambda ls: [ls[0].replace(b"\t", b"\tx", 1)] + ls[1:]), DIFFER),  # the header
    # Read to its end before the difference is reported: the damage is what the next run fixes.
    (rewritten(lambda ls: ls[:1] + ls[2:3] + ls[1:2] + ls[3:] * 2000, cut_after=True), "cut short"),
])
def test_per_sample_table_of_other_samples_is_refused(tmp_path, table, damage, cause):
    out = str(tmp_path)
    for c in ("1", "2", "3"):
        chromosome(out, c, IIDS)
    path = os.path.join(out, "chr3", f"check_inputs.{table}.txt.gz")
    damage(path)
    with pytest.raises(SystemExit) as stop:
        merge(out, ["1", "2", "3"])
    message = str(stop.value.code)
    assert message.startswith(f"ERROR: {path}: {cause}"), message
