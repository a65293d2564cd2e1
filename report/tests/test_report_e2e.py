"""The report tool end to end on tables written by the real check_inputs."""

import gzip
import os
from html.parser import HTMLParser

import pytest

from conftest import read_tsv, run_report


class Page(HTMLParser):
    """Collects section and figure ids, images and the cell texts of every table by id."""

    def __init__(self, text):
        super().__init__()
        self.ids, self.images, self.tables, self.links = set(), [], {}, []
        self._table = self._row = self._cell = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        if tag == "img":
            self.images.append(a.get("src", ""))
        for key in ("src", "href"):
            if key in a and tag != "img":
                self.links.append(a[key])
        if tag == "table":
            self._table = self.tables.setdefault(a.get("id"), [])
        elif tag == "tr" and self._table is not None:
            self._row = []
            self._table.append(self._row)
        elif tag in ("td", "th") and self._row is not None:
            self._cell = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self._row.append(self._cell)
            self._cell = None
        elif tag == "table":
            self._table = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data

    def rows(self, table_id):
        header, *body = self.tables[table_id]
        return [dict(zip(header, r)) for r in body]


def raw_table(path):
    """Rows of a table as text, exactly as the run wrote them."""
    with gzip.open(path, "rt") as f:
        header, *rows = [line.rstrip("\n").split("\t") for line in f]
    return [dict(zip(header, r)) for r in rows]


def report_of(run, *extra):
    out = os.path.join(run["dir"], "report", "report.html")
    run_report(run["prefix"], "--log", run["log"], "--out", out, *extra)
    with open(out) as f:
        text = f.read()
    d = os.path.dirname(out)
    return Page(text), read_tsv(os.path.join(d, "report.flagged_samples.tsv")), read_tsv(os.path.join(d, "report.flagged_variants.tsv"))


@pytest.fixture(scope="module")
def planted_report(planted_run):
    return report_of(planted_run)


def test_planted_problems_are_flagged(planted_run, planted_report):
    page, samples, variants = planted_report
    reasons = {}
    for row in samples:
        reasons.setdefault(row["IID"], set()).add(row["reason"])
    assert "noisy LRR (high sdLRR)" in reasons.get(planted_run["noisy"], set())
    for iid in planted_run["swapped"]:
        assert "array vs phased discordance (swap?)" in reasons.get(iid, set()), iid
    # Only the swapped pair stands out by discordance.
    assert {i for i, r in reasons.items() if "array vs phased discordance (swap?)" in r} == planted_run["swapped"]

    flips = {(r["source"], r["variant"]) for r in variants if r["reason"].startswith("allele flip")}
    assert flips == {("phased_stats", planted_run["flipped"])}
    # Strand-ambiguous alone is no flag: it is only named beside another reason.
    assert not any(r["reason"].startswith("strand-ambiguous") for r in variants)
    # The .bim named in the log gave the alleles of array variants.
    assert all(r["alleles"] != "NA" for r in variants if r["source"] == "phased_stats")

    flipped_rows = page.rows("flipped-ambiguous")
    assert any(r["variant"] == planted_run["flipped"] and r["flag"].startswith("flipped") for r in flipped_rows)
    flagged_iids = {r["IID"] for r in page.rows("flagged-samples")}
    assert {planted_run["noisy"], *planted_run["swapped"]} <= flagged_iids


def test_numbers_in_the_page_are_those_of_the_tables(planted_run, planted_report):
    page, _, _ = planted_report
    prefix = planted_run["prefix"]
    qc = {r["IID"]: r for r in raw_table(prefix + ".sample_qc.txt.gz")}
    stats = {r["IID"]: r for r in raw_table(prefix + ".sample_stats.txt.gz")}
    for row in page.rows("flagged-samples"):
        for col in ("sdLRR", "discordPhased", "rImputed"):
            assert row[col] == (qc[row["IID"]][col] if qc[row["IID"]][col] not in ("nan", "-nan") else "NA")
        for col in ("missLRR", "missTheta", "missGeno"):
            assert row[col] == stats[row["IID"]][col]

    phased = {r["snpID"]: r for r in raw_table(prefix + ".phased_stats.txt.gz")}
    imputed = {r["snp"]: r for r in raw_table(prefix + ".imputed_stats.txt.gz")}
    low = page.rows("low-r2")
    assert low, "the simulated cohort has low-r2 variants"
    for row in low:
        src = phased[row["variant"]] if row["source"] == "phased" else imputed[row["variant"]]
        other = src.get("AFphased", src.get("AFimp"))
        assert (row["AF"], row["AFphased / AFimp"], row["r2"]) == (src["AF"], other, src["r2"])

    snp = raw_table(prefix + ".snp_stats.txt.gz")
    # One row per variant: each reason with its sets, each value behind its set.
    for row in page.rows("flagged-intensity"):
        for reason, values in zip(row["reason"].split("; "), row["value"].split("; ")):
            if reason.startswith("high frac"):
                for value in values.split(", "):
                    gset, _, v = value.partition(": ")
                    src = next(r for r in snp if r["snpID"] == row["variant"] and r["genotypingSet"] == gset)
                    assert v == src[reason.split()[1]]
    counts = {r["genotyping set"]: r for r in page.rows("cluster-summary")}
    for s, r in counts.items():
        assert int(r["variants"]) == sum(1 for x in snp if x["genotypingSet"] == s)


def test_sections_follow_the_tables_present(planted_run, tmp_path):
    # Only the per-sample table: the other sections are left out.
    prefix = str(tmp_path / "only")
    os.link(planted_run["prefix"] + ".sample_stats.txt.gz", prefix + ".sample_stats.txt.gz")
    run_report(prefix, "--out", str(tmp_path / "r.html"))
    page = Page((tmp_path / "r.html").read_text())
    assert "samples" in page.ids and "summary" in page.ids
    assert not {"intensity", "agreement", "plot-swaps", "plot-sdlrr"} & page.ids


def test_genome_report(genome_run):
    out = os.path.join(genome_run["dir"], "report.html")
    run_report("--genome", genome_run["dir"], "--bim", genome_run["bim"])
    page = Page(open(out).read())
    assert {"summary", "samples", "intensity", "agreement", "chromosome-summary"} <= page.ids
    chroms = page.rows("chromosome-summary")
    assert [(r["chrom"], r["status"]) for r in chroms] == [("1", "pass"), ("2", "pass"), ("3", "fail")]
    assert "only contains" in chroms[2]["error"]
    variants = read_tsv(os.path.join(genome_run["dir"], "report.flagged_variants.tsv"))
    assert variants and {r["chrom"] for r in variants} <= {"1", "2"}
    # Orientation per chromosome: the simulated data have no flips.
    assert not [r for r in variants if r["reason"].startswith("allele flip")]
    merged = raw_table(os.path.join(genome_run["dir"], "genome.phased_stats.txt.gz"))
    by_key = {(r["chrom"], r["snpID"]): r for r in merged}
    for row in page.rows("low-r2"):
        if row["source"] == "phased":
            assert row["r2"] == by_key[(row["chrom"], row["variant"])]["r2"]
