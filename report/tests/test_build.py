"""The note of another genome build: few array variants matched by position and alleles, many by
ID, counted from the BGEN files the simulator writes."""

import os
import subprocess

import pytest

from cireport import build


@pytest.fixture(scope="module")
def cohort(binaries, tmp_path_factory):
    d = tmp_path_factory.mktemp("build")
    r = subprocess.run([binaries[1], "--samples", "40", "--variants", "200", "--bgen-files", "2", "--seed", "3",
                        "--out-dir", str(d), "--prefix", "c"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return str(d / "c")


def test_build_note(cohort, tmp_path):
    bgens = [cohort + ".imputed1.bgen", cohort + ".imputed2.bgen"]
    log = lambda found: [f"Found {found} variants in BGEN data out of 200 on SNP-array\n"]  # noqa: E731
    note = build.build_note(log(12), cohort + ".bim", bgens)
    by_id = int(note.rsplit(", ", 1)[1].split()[0])
    # The simulator gives array variants their rsid in the BGEN files; a few are left out of them.
    assert 150 <= by_id <= 200
    assert note == ("array and imputed data look like different genome builds: 12 of 200 array variants match "
                    f"the imputed files by position and alleles, {by_id} by ID")
    # Enough matched by position: the IDs are not even read.
    assert build.build_note(log(100), cohort + ".bim", ["/nonexistent.bgen"]) == ""
    # Few by position and few by ID (IDs renamed): other data, not another build.
    renamed = str(tmp_path / "renamed.bim")
    with open(cohort + ".bim") as f, open(renamed, "w") as out:
        out.writelines("\t".join([x[0], "x" + x[1]] + x[2:]) for x in (line.split("\t") for line in f))
    assert build.build_note(log(12), renamed, bgens) == ""
    assert build.build_note(["no count here\n"], cohort + ".bim", bgens) == ""
