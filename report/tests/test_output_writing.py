"""The page and its lists written under temporary names and renamed once whole: a write that fails
leaves the earlier report as it was and no partial file behind."""

import os
import resource
import subprocess

from conftest import REPORT_TOOL, columns, write_table


def report(prefix, out, fsize=None):
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
    return subprocess.run(["/usr/bin/python3", REPORT_TOOL, prefix, "--out", out], capture_output=True, text=True,
                          preexec_fn=limit if fsize else None)


def test_a_failed_write_keeps_the_earlier_report(tmp_path):
    prefix, out = str(tmp_path / "run"), str(tmp_path / "r.html")
    names = ["r.html", "r.flagged_samples.tsv", "r.flagged_variants.tsv"]
    write_table(prefix + ".sample_stats.txt.gz", columns.SAMPLE_STATS, [("F", "s1", "0.5", "0", "0")])
    r = report(prefix, out)
    assert r.returncode == 0, r.stderr
    earlier = {n: (tmp_path / n).read_bytes() for n in names}
    assert b"s1" in earlier["r.flagged_samples.tsv"]

    # Another sample flagged; the page (far over 4 KB) cannot be written whole, the lists can.
    write_table(prefix + ".sample_stats.txt.gz", columns.SAMPLE_STATS,
                [("F", "s1", "0.5", "0", "0"), ("F", "s2", "0.5", "0", "0")])
    r = report(prefix, out, fsize=4096)
    assert r.returncode == 1
    assert r.stderr.startswith("ERROR: Unable to write the report: ") and "File too large" in r.stderr, r.stderr
    assert {n: (tmp_path / n).read_bytes() for n in names} == earlier
    assert not [f for f in os.listdir(tmp_path) if f.startswith(".partial")]

    r = report(prefix, out)
    assert r.returncode == 0, r.stderr
    assert b"s2" in (tmp_path / "r.flagged_samples.tsv").read_bytes()
    assert not [f for f in os.listdir(tmp_path) if f.startswith(".partial")]
