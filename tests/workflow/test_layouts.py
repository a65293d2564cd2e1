"""Inputs as biobanks ship them: the same cohort given as a genome-wide fileset and matrices, as
per-chromosome filesets and matrices, and as a genome-wide fileset with per-chromosome matrices,
gives the same tables (every merged table, the sex check, the summary, the report's lists and
every chromosome's own tables); the per-chromosome inputs are read where they lie, not split."""

import os

from conftest import TABLES, hand_split, read_lines, run_workflow, simulate

CODES = ["1", "2", "3", "X", "Y", "XY", "MT"]


def outputs(out):
    """Every table a run leaves, by its path under out."""
    names = ["summary.tsv", "genome.sex_check.tsv", "report.flagged_samples.tsv", "report.flagged_variants.tsv"]
    names += sorted(n for n in os.listdir(out) if n.startswith("genome.") and n.endswith(".txt.gz"))
    names += [f"chr{c}/check_inputs.{t}.txt.gz" for c in ("1", "2", "3", "X") for t in TABLES]
    return {n: read_lines(os.path.join(out, n)) for n in names}


def test_genome_wide_and_per_chromosome_inputs_give_the_same_tables(tmp_path):
    w = str(tmp_path)
    config = simulate(w, "--sex-chromosomes")
    # Each chromosome's fileset and plain matrices, as a biobank ships them: hand/chr{code}.*
    hand_split(w, CODES)
    r = run_workflow(w, config)
    assert r.returncode == 0, r.stderr
    whole = outputs(os.path.join(w, "out"))
    assert len(whole) > 30 and all(len(lines) > 1 for lines in whole.values())

    layouts = {
        "out_chrom": {"bfile": "hand/chr{chrom}", "lrr": "hand/chr{chrom}.lrr.txt", "theta": "hand/chr{chrom}.theta.txt"},
        "out_matrices": {"lrr": "hand/chr{chrom}.lrr.txt", "theta": "hand/chr{chrom}.theta.txt"},
    }
    for out, keys in layouts.items():
        text = config.replace('out: "out"', f'out: "{out}"')
        for key, value in keys.items():
            text = "".join(f'{key}: "{value}"\n' if line.startswith(key + ":") else line + "\n"
                           for line in text.splitlines())
        # Chromosomes from the files present, not listed.
        if "bfile" in keys:
            text = "".join(line + "\n" for line in text.splitlines() if not line.startswith("chromosomes:"))
        assert text.count("{chrom}") == len(keys) + 3, text
        r = run_workflow(w, text)
        assert r.returncode == 0, out + r.stderr
        got = outputs(os.path.join(w, out))
        for name in whole:
            assert got[name] == whole[name], (out, name)
        # Read where they lie: nothing of a per-chromosome input split again.
        split = os.listdir(os.path.join(w, out, "split")) if os.path.isdir(os.path.join(w, out, "split")) else []
        assert not [f for f in split if ".lrr." in f or ".theta." in f], (out, split)
        assert ("bfile" in keys) == (not [f for f in split if f.endswith(".bed")]), (out, split)
