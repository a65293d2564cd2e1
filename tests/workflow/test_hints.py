"""The hint lines beside a chromosome's check_inputs ERROR (workflow/scripts/hints.py): each fault
planted in a real check, the ERROR line check_inputs wrote for it, and the hint naming the token,
the ID or the file and the fix."""

import gzip
import os
import shutil
import sys
from decimal import Decimal

import pytest

from conftest import REPO, check, hand_split, run, simulate

sys.path.insert(0, os.path.join(REPO, "workflow", "scripts"))
import hints  # noqa: E402


@pytest.fixture(scope="module")
def cohort(tmp_path_factory):
    d = str(tmp_path_factory.mktemp("hints"))
    simulate(d)
    hand_split(d, ["1"])
    return d


def edit_haps_line(number, edit):
    def plant(d):
        path = f"{d}/data/c.chr1.phased.haps.gz"
        with gzip.open(path, "rt") as f:
            lines = f.read().splitlines()
        fields = lines[number - 1].split(" ")
        edit(fields)
        lines[number - 1] = " ".join(fields)
        with gzip.open(path, "wt") as f:
            f.write("\n".join(lines) + "\n")
        return fields
    return plant


def star(fields):
    fields[7] += "*"


def two(fields):
    fields[7] = "2"


def vcf_id(fields):
    fields[1] = "1:" + fields[2] + "_" + fields[3] + "_" + fields[4]


def sixteen_bits(d):
    bgen = f"{d}/data/c.chr1.imputed1"
    r = run(["plink2", "--bgen", bgen + ".bgen", "ref-first", "--sample", bgen + ".sample", "--export",
             "bgen-1.2", "bits=16", "--out", f"{d}/b16"], cwd=d)
    assert r.returncode == 0, r.stdout
    shutil.move(f"{d}/b16.bgen", bgen + ".bgen")


def centimorgans(d):
    with open(f"{d}/hand/chr1.bim") as f:
        lines = [line.rstrip("\n").split("\t") for line in f]
    with open(f"{d}/hand/chr1.bim", "w") as f:
        f.writelines("\t".join(w[:2] + [str(Decimal(w[2]) * 100)] + w[3:]) + "\n" for w in lines)


# (fault, plant, the ERROR's beginning, what the hint must say: {id} the planted line's ID)
CASES = [
    ("a SHAPEIT4 '0*' token", edit_haps_line(3, star), "ERROR: haps.gz file line 3 has wrong length",
     ["c.chr1.phased.haps.gz line 3 (ID {id})", "token '", "*' (haplotype 3)", "'*' stripped"]),
    ("a code other than 0 and 1", edit_haps_line(2, two), "ERROR: haps.gz file line 2 has sample 2 incorrectly",
     ["line 2 (ID {id})", "sample 2's haplotypes are '2 ", "must be two of 0 and 1"]),
    ("an ID bcftools writes without --vcf-ids", edit_haps_line(4, vcf_id),
     "ERROR: haps.gz file line 4 contains snpID not in bim file", ["line 4 (ID {id})", "--vcf-ids", "phased_vcf"]),
    ("a 16-bit BGEN", sixteen_bits, "ERROR: bgen file required to use 8-bit coding",
     ["c.chr1.imputed1.bgen: 16-bit probabilities", "--export bgen-1.2 bits=8"]),
    ("centimorgans in column 3", centimorgans, "ERROR: column 3 must contain genetic map coordinates in Morgan",
     ["look like centimorgans", "genetic_position_unit: centimorgan"]),
]


@pytest.mark.parametrize("name, plant, error, expected", CASES, ids=[c[0] for c in CASES])
def test_each_error_gets_a_hint_naming_what_and_the_fix(cohort, tmp_path, name, plant, error, expected):
    d = str(tmp_path)
    shutil.copytree(f"{cohort}/data", f"{d}/data")
    shutil.copytree(f"{cohort}/hand", f"{d}/hand")
    fields = plant(d)
    r = check(d, f"{d}/hand/chr1", "1", f"{d}/check")
    assert r.returncode != 0
    line = next(x for x in r.stdout.splitlines() if x.startswith("ERROR: "))
    assert line.startswith(error), line
    found = hints.hints(line, f"{d}/data/c.chr1.phased", [f"{d}/data/c.chr1.imputed{k}.bgen" for k in (1, 2)],
                        f"{d}/hand/chr1.bim", "morgan")
    assert len(found) == 1, found
    for e in expected:
        assert e.format(id=fields[1] if fields else "") in found[0], found[0]


def test_no_hint_for_other_errors_or_centimorgans_already_declared(cohort):
    assert hints.hints("ERROR: sample file has wrong header", "x", [], f"{cohort}/hand/chr1.bim", "morgan") == []
    # Morgans that fail for another reason get no centimorgan advice.
    assert hints.hints("ERROR: column 3 must contain genetic map coordinates in Morgan units", "x", [],
                       f"{cohort}/hand/chr1.bim", "morgan") == []
