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
    log = lambda found: (found, 200)  # noqa: E731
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
    assert build.build_note(None, cohort + ".bim", bgens) == ""


def test_found_counts_from_record_and_console():
    record = {"status": "finished", "variants": 200, "variantsInBgen": 12}
    assert build.found_in_record(record) == (12, 200)
    # A run that stopped before the BGEN files counted nothing.
    assert build.found_in_record({"status": "error", "variants": 200, "variantsInBgen": None}) is None
    assert build.found_in_record(None) is None
    assert build.found_counts(["x\n", "Found 7 variants in BGEN data out of 9 on SNP-array\n"]) == (7, 9)


def rewritten_bim(cohort, path, position):
    """The cohort's .bim with each position replaced by position(line number, position) and its
    IDs chr:pos:ref:alt on that position, as imputation servers name variants: IDs that the BGEN
    files (rsids, and chr:pos:ref:alt on their own positions) do not share."""
    with open(cohort + ".bim") as f, open(path, "w") as out:
        for i, x in enumerate(line.rstrip("\n").split("\t") for line in f):
            pos = position(i, int(x[3]))
            out.write("\t".join([x[0], f"{x[0]}:{pos}:{x[5]}:{x[4]}", x[2], str(pos), x[4], x[5]]) + "\n")
    return path


def test_build_note_from_positions_when_ids_cannot_tell(cohort, tmp_path):
    bgens = [cohort + ".imputed1.bgen", cohort + ".imputed2.bgen"]
    log = (0, 200)
    # Another build: stretches of the chromosome moved as a whole, each by its own shift.
    moved = rewritten_bim(cohort, str(tmp_path / "moved.bim"), lambda i, p: p + (25_000 if i < 100 else 41_000))
    note = build.build_note(log, moved, bgens)
    assert note.startswith("array and imputed data look like different genome builds: 0 of 200 array variants "
                           "match the imputed files by position and alleles; "), note
    shifted, tested = (int(x) for x in note.split("; ")[1].split()[:3:2])
    assert tested == 198 and shifted >= 150, note
    assert note.endswith("bp)") and ("-25000 bp" in note or "-41000 bp" in note), note
    # Positions unrelated to the BGEN files' (other data, not another build): no note.
    rng = __import__("random").Random(4)
    scrambled = rewritten_bim(cohort, str(tmp_path / "scrambled.bim"), lambda i, p: rng.randrange(16_000_000, 20_000_000))
    assert build.build_note(log, scrambled, bgens) == ""
