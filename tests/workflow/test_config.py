"""The workflow's config checked against its schema before anything runs: a wrong key, type or
value ends the workflow with one line naming the key (no Python error, no schema dump)."""

import os
import shutil

import pytest

from conftest import REPO, SNAKEFILE, binary, run

BASE = {
    "sample_info": "data/c.sample_info.txt",
    "bfile": "data/c",
    "lrr": "data/c.lrr.txt",
    "theta": "data/c.theta.txt",
    "haps": '"data/c.chr{chrom}.phased"',
    "bgen": '["data/c.chr{chrom}.imputed1.bgen"]',
    "out": "out",
}


@pytest.mark.parametrize("change, message", [
    ({"check_threads": "0"}, "config key `check_threads`: 0 is less than the minimum of 1"),
    ({"check_threads": '"2"'}, "config key `check_threads`: '2' is not of type 'integer'"),
    ({"check_mem_mb": "1.5"}, "config key `check_mem_mb`: 1.5 is not of type 'integer'"),
    ({"chek_threads": "2"}, "config: unknown key `chek_threads`"),
    ({"genetic_position_unit": "cM"}, "config key `genetic_position_unit`: 'cM' is not one of"),
    ({"keep_split": "maybe"}, "config key `keep_split`: 'maybe' is not of type 'boolean'"),
    ({"split_compression": "gzip"}, "config key `split_compression`: 'gzip' is not one of ['fast', 'default', 'none']"),
    # The key it replaced is refused rather than ignored.
    ({"compress_split_matrices": "true"}, "config: unknown key `compress_split_matrices`"),
    ({"chromosomes": '["1", "1"]'}, "config key `chromosomes`: ['1', '1'] has non-unique elements"),
    ({"haps": "data/c.phased"}, "config key `haps`: 'data/c.phased' does not match"),
    ({"bgen": '["data/c.chr{chrom}.bgen", "data/c.bgen"]'}, "config key `bgen`: "),
    ({"out": None, "lrr": None}, "config lacks `lrr`, `out`"),
    ({"sample_info": '""'}, "config key `sample_info`: '' is too short"),
    ({"chrom_names": '{"23": "chr/X"}'}, "config key `chrom_names[23]`: 'chr/X' does not match"),
    ({"chrom_names": '{"23": ".."}'}, "config key `chrom_names[23]`: '..' does not match"),
    ({"chrom_names": '["X"]'}, "config key `chrom_names`: ['X'] is not of type 'object', 'null'"),
    ({"fail_on": "warn"}, "config key `fail_on`: 'warn' is not one of ['fail', 'attention']"),
    ({"report": '{"max_mis": 0.2}'}, "config[report]: unknown key `max_mis`"),
    ({"report": '{"max_miss": "high"}'}, "config key `report[max_miss]`: 'high' is not of type 'number'"),
    ({"resources": '{"check": {"mem": 4}}'}, "config[resources][check]: unknown key `mem`"),
    ({"resources": '{"merge": {"runtime": 0}}'}, "config key `resources[merge][runtime]`: 0 is less than the minimum"),
    # Braces would be Snakemake's wildcards: refused, but for the {chrom} of a template.
    ({"out": '"${HOME}/out"'}, "config key `out`: '${HOME}/out' does not match"),
    ({"lrr": '"data/{x}.lrr.txt"'}, "config key `lrr`: 'data/{x}.lrr.txt' does not match"),
    ({"haps": '"data/{x}/c.chr{chrom}"'}, "config key `haps`: 'data/{x}/c.chr{chrom}' does not match"),
    # VCF/BCF in place of haps and BGEN: one of each, named as bcftools reads them.
    ({"phased_vcf": '"data/c.chr{chrom}.bcf"'}, "config: give exactly one of `haps` and `phased_vcf`"),
    ({"bgen": None}, "config: give exactly one of `bgen` and `imputed_vcf`"),
    ({"bgen": None, "imputed_vcf": '"data/c.chr{chrom}.vcf"'}, "config key `imputed_vcf`: 'data/c.chr{chrom}.vcf'"),
    ({"imputed_dosage": "HDS"}, "config key `imputed_dosage`: 'HDS' is not one of ['DS', 'GP']"),
])
def test_wrong_config_is_one_message_naming_the_key(tmp_path, change, message):
    config = {**BASE, **change}
    path = tmp_path / "config.yaml"
    path.write_text("".join(f"{k}: {v}\n" for k, v in config.items() if v is not None))
    snakemake = shutil.which("snakemake", path="/usr/bin") or pytest.fail("snakemake is not installed")
    r = run([snakemake, "-s", SNAKEFILE, "--configfile", path, "-n", "--directory", tmp_path], cwd=tmp_path)
    assert r.returncode != 0
    out = r.stdout + r.stderr
    lines = [line for line in out.splitlines() if line.startswith("config")]
    assert len(lines) == 1 and lines[0].startswith(message), out
    # The example config where the workflow lies (an installed user has no workflow/ of their own).
    assert lines[0].endswith(f"the keys are described in {REPO}/workflow/config.example.yaml")
    for noise in ("Traceback", "TypeError", "AttributeError", "Failed validating"):
        assert noise not in out


def test_chromosomes_read_from_a_bim_that_is_not_utf8(tmp_path):
    """Column 1 of the .bim names the chromosomes; a variant ID of bytes that are not UTF-8 is no error."""
    data = tmp_path / "data"
    data.mkdir()
    (data / "c.bim").write_bytes(b"1\trs\xff1\t0\t100\tA\tG\n1\trs2\t0\t200\tA\tG\n22\t\xe9\t0\t100\tC\tT\n")
    for name in ("c.bed", "c.fam", "c.lrr.txt", "c.theta.txt"):
        (data / name).write_bytes(b"")
    (data / "c.sample_info.txt").write_bytes(b"ID_1 ID_2 ID_imp genotypingSet inUniformAncestrySet\n")
    # Per-chromosome files the preflight reads the heads of: the shipped example's.
    for c in ("1", "22"):
        for suffix in (".phased.haps.gz", ".phased.sample", ".imputed1.bgen", ".imputed1.sample"):
            shutil.copy(os.path.join(REPO, "examples", "cohort" + suffix), data / f"c.chr{c}{suffix}")
    path = tmp_path / "config.yaml"
    path.write_text("".join(f"{k}: {v}\n" for k, v in BASE.items())
                    + f'check_inputs: "{binary("check_inputs")}"\nsplit_genome: "{binary("split_genome")}"\n')
    snakemake = shutil.which("snakemake", path="/usr/bin") or pytest.fail("snakemake is not installed")
    r = run([snakemake, "-s", SNAKEFILE, "--configfile", path, "-n", "--directory", tmp_path], cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "wildcards: chrom=1\n" in r.stdout and "wildcards: chrom=22\n" in r.stdout


def test_report_thresholds_and_fail_on_reach_their_steps(tmp_path):
    """The `report` map as the report tool's options, `fail_on` as the verdict's: a threshold every
    sample exceeds flags every sample; a healthy cohort passes under fail_on: attention."""
    from conftest import read_lines, run_workflow, simulate
    w = str(tmp_path)
    config = simulate(w) + "fail_on: attention\nreport:\n  max_miss: -1\n"
    r = run_workflow(w, config, "--cores", "2", "--printshellcmds")
    assert r.returncode == 0, r.stderr
    assert "--fail-on attention" in r.stdout + r.stderr and "--max-miss -1" in r.stdout + r.stderr
    flagged = read_lines(str(tmp_path / "out" / "report.flagged_samples.tsv"))[1:]
    assert len({line.split(b"\t")[1] for line in flagged if b"miss" in line}) == 40


def test_checks_start_largest_first(tmp_path):
    """On one core the checks run by decreasing size (the greedy scheduler prefers the largest
    inputs), whatever the order of `chromosomes`."""
    import os
    import re
    from conftest import REPO, simulate
    w = str(tmp_path)
    config = simulate(w).replace('chromosomes: ["1", "2", "3"]', 'chromosomes: ["3", "1", "2"]')
    assert 'chromosomes: ["3", "1", "2"]' in config
    with open(os.path.join(w, "config.yaml"), "w") as f:
        f.write(config + f'check_inputs: "{binary("check_inputs")}"\nsplit_genome: "{binary("split_genome")}"\n')
    r = run([os.path.join(REPO, "tools", "check_inputs_workflow"), "config.yaml", "--cores", "1"], cwd=w)
    assert r.returncode == 0, r.stderr
    order = re.findall(r"^rule check:\n(?:    .*\n)*?    wildcards: chrom=(\w+)$", r.stderr, re.M)
    # Chromosome 1 has the most variants, 3 the fewest.
    assert order == ["1", "2", "3"], r.stderr
