"""The note of a phased or imputed .sample file that matches fewer than half of the cohort's
samples, with its likely cause."""

import pytest

from cireport import attention

COHORT = [(f"FAM{k}", f"IND{k}", f"IMP{k}" if k % 2 else "NA") for k in range(1, 11)]


def write(path, lines):
    path.write_text("".join(" ".join(x) + "\n" for x in lines))
    return str(path)


@pytest.mark.parametrize("kind, ids, cause", [
    ("phased", [(f, i) for f, i, _ in COHORT], None),
    # Exactly half is enough; one fewer is not.
    ("phased", [(f, i) for f, i, _ in COHORT[:5]] + [("0", i) for _, i, _ in COHORT[5:]], None),
    ("phased", [(f, i) for f, i, _ in COHORT[:4]] + [("0", i) for _, i, _ in COHORT[4:]],
     "matches 4 of the cohort's 10 samples by ID_1/ID_2 (the others are left out of the comparison): "
     "FID vs IID: ID_2 is the IID but ID_1 is 0 (plink2 writes FID 0)"),
    ("phased", [(i, i) for _, i, _ in COHORT], "matches 0 of the cohort's 10 samples by ID_1/ID_2 (the others "
     "are left out of the comparison): FID vs IID: ID_1 repeats the IID (bcftools convert --hapsample"),
    ("phased", [("F" + i, i) for _, i, _ in COHORT], "ID_2 is the IID but ID_1 differs from the sample "
     "information file's FID"),
    ("phased", [(i, f) for f, i, _ in COHORT], "ID_1 holds the IIDs (columns swapped?)"),
    ("phased", [(f"X{k}", f"Y{k}") for k in range(10)], "its IDs are not the cohort's"),
    # Imputed files match by ID_imp too (here half the samples have one), phased files not.
    ("imputed", [(imp, imp) for _, _, imp in COHORT if imp != "NA"] + [("0", i) for _, i, imp in COHORT if imp == "NA"],
     None),
    ("phased", [(imp, imp) for _, _, imp in COHORT if imp != "NA"] + [("0", i) for _, i, imp in COHORT if imp == "NA"],
     "matches 0 of the cohort's 10 samples"),
])
def test_sample_file_note(tmp_path, kind, ids, cause):
    info = write(tmp_path / "info.txt", [("ID_1", "ID_2", "ID_imp", "genotypingSet", "inUniformAncestrySet")]
                 + [(f, i, imp, "s1", "1") for f, i, imp in COHORT])
    sample = write(tmp_path / "x.sample", [("ID_1", "ID_2", "missing"), ("0", "0", "0")] + [(a, b, "0") for a, b in ids])
    notes = attention.sample_file_notes(info, [(kind, sample)])
    if cause is None:
        assert notes == []
    else:
        assert len(notes) == 1 and notes[0].startswith(f"{kind} sample file {sample} matches "), notes
        assert cause in notes[0], notes


def test_files_that_cannot_be_read_are_left_to_the_check(tmp_path):
    info = write(tmp_path / "info.txt", [("ID_1", "ID_2", "ID_imp", "genotypingSet", "inUniformAncestrySet")])
    assert attention.sample_file_notes(str(tmp_path / "none.txt"), [("phased", str(tmp_path / "x.sample"))]) == []
    assert attention.sample_file_notes(info, [("phased", str(tmp_path / "x.sample"))]) == []
