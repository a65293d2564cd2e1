import math

import numpy as np
import pandas as pd
import pytest

from cireport import flags as fl

NAN = math.nan
TH = fl.Thresholds()


def samples(rows, columns):
    return pd.DataFrame(rows, columns=["FID", "IID"] + columns)


def flagged(df):
    return sorted(zip(df["IID"], df["reason"]))


def test_sample_flags_thresholds_and_undefined_values():
    stats = samples([
        ("F", "ok", 0.1, 0.0, 0.0),        # exactly the threshold: not above it
        ("F", "miss", 0.1001, NAN, 0.5),
        ("F", "undef", NAN, NAN, NAN),
    ], ["missLRR", "missTheta", "missGeno"])
    qc = samples([
        ("F", "ok", 0.3, 0.1, 0.8, 0.8),
        ("F", "noisy", 0.9, 0.01, 0.97, 0.99),
        ("F", "swapA", 0.2, 0.55, 0.3, 0.02),
        ("F", "swapB", 0.2, 0.6, NAN, NAN),
        ("F", "undef", NAN, NAN, NAN, NAN),
    ], ["sdLRR", "discordPhased", "rImputed", "rPhased"])
    out = fl.flag_samples(stats, qc, TH)
    assert flagged(out) == sorted([
        ("miss", "high missLRR"), ("miss", "high missGeno"),
        ("noisy", "noisy LRR (high sdLRR)"),
        ("swapA", "array vs phased discordance (swap?)"), ("swapA", "array vs imputed correlation low (swap?)"),
        ("swapA", "array vs phased correlation low (swap?)"),
        ("swapB", "array vs phased discordance (swap?)"),
    ])
    row = out[(out["IID"] == "noisy")].iloc[0]
    assert (row["value"], row["threshold"]) == ("0.9", "> 0.3")


def agreement_table(kind, rows, chrom=None):
    other = "AFphased" if kind == "phased" else "AFimp"
    df = pd.DataFrame(rows, columns=["snpID" if kind == "phased" else "snp", "AF", other, "r2"])
    if chrom is not None:
        df.insert(0, "chrom", chrom)
    return df


# (.bim A1/A2, haps alleles of codes 0/1, AF, AFphased) -> coding, flipped, reasons flagged. AF
# counts the .bim's first allele, AFphased haplotype code 1.
PHASED_CODING_CASES = [
    # REF/ALT haplotypes against a minor-first .bim: each variant by its own alleles, no flag,
    # whichever way round most variants are.
    (("A", "G"), ("G", "A"), 0.1, 0.1, fl.SAME, False, ""),
    (("C", "T"), ("C", "T"), 0.2, 0.8, fl.REVERSED, False, ""),
    (("G", "T"), ("G", "T"), 0.3, 0.7, fl.REVERSED, False, ""),
    (("A", "C"), ("A", "C"), 0.15, 0.85, fl.REVERSED, False, ""),
    # Frequencies against the variant's own coding: flips.
    (("A", "G"), ("G", "A"), 0.1, 0.9, fl.SAME, True, "allele flip (AFphased ~ 1 - expected)"),
    (("C", "T"), ("C", "T"), 0.2, 0.2, fl.REVERSED, True, "allele flip (AFphased ~ 1 - expected)"),
    # Complements: the other strand, named as such; its frequency still checked.
    (("A", "G"), ("C", "T"), 0.1, 0.1, fl.STRAND, False, "alleles on the other strand (phased)"),
    (("A", "G"), ("T", "C"), 0.1, 0.9, fl.STRAND_REVERSED, False, "alleles on the other strand (phased)"),
    # Alleles the .bim does not have: another variant, or another coding.
    (("A", "G"), ("A", "C"), 0.1, 0.1, fl.DIFFER, False, "alleles differ from the .bim (phased)"),
    # A monomorphic .bim variant (allele 0): decided by the allele it has.
    (("0", "G"), ("G", "A"), 0.0, 0.0, fl.SAME, False, ""),
    (("0", "G"), ("A", "G"), 0.0, 1.0, fl.REVERSED, False, ""),
    # Too near 0.5 to tell.
    (("A", "G"), ("G", "A"), 0.46, 0.54, fl.SAME, False, ""),
    # Lower case is the same allele.
    (("a", "g"), ("G", "A"), 0.1, 0.1, fl.SAME, False, ""),
]


def test_phased_flip_is_decided_per_variant_from_the_alleles_each_file_names():
    bim = pd.DataFrame([("1", f"rs{i}", "0", str(100 + i), b[0], b[1]) for i, (b, *_) in enumerate(PHASED_CODING_CASES)],
                       columns=["chrom", "snpID", "cm", "pos", "A1", "A2"])
    index = fl.BimIndex(bim, by_chrom=False)
    df = agreement_table("phased", [(f"rs{i}", af, afp, 1.0) for i, (_, _, af, afp, *_) in enumerate(PHASED_CODING_CASES)])
    named = pd.DataFrame([(f"rs{i}", h[0], h[1]) for i, (_, h, *_) in enumerate(PHASED_CODING_CASES)],
                         columns=["snpID", "allele0", "allele1"])
    res = fl.annotate_agreement(df, "phased", TH, index, named)
    assert list(res.coding) == [c[4] for c in PHASED_CODING_CASES]
    assert list(res.flipped) == [c[5] for c in PHASED_CODING_CASES]
    assert not res.af_mismatch.any()
    out = fl.flag_variants({"phased_stats": df}, TH, {"phased": res}, index)
    reasons = dict(zip(out["variant"], out["reason"]))
    assert {f"rs{i}": c[6] for i, c in enumerate(PHASED_CODING_CASES) if c[6]} == reasons

    # Without the haps alleles (or the .bim) nothing tells the orientation: no flip is made up
    # from the rest of the table, and only a frequency that fits neither AF nor 1 - AF disagrees.
    for unknown in (fl.annotate_agreement(df, "phased", TH, index), fl.annotate_agreement(df, "phased", TH, None, named),
                    fl.annotate_agreement(df, "phased", TH, index, named.iloc[::-1].reset_index(drop=True))):
        assert set(unknown.coding) == {fl.UNKNOWN}
        assert not unknown.flipped.any() and not unknown.af_mismatch.any()
    odd = fl.annotate_agreement(agreement_table("phased", [("rs0", 0.2, 0.5, 1.0), ("rs1", 0.2, 0.8, 1.0)]),
                                "phased", TH)
    assert list(odd.af_mismatch) == [True, False]


def test_phased_alleles_are_looked_up_on_the_variants_own_chromosome():
    # One ID on two chromosomes with other alleles (genome-wide tables carry a chrom column).
    bim = pd.DataFrame([("1", "rsX", "0", "100", "A", "G"), ("2", "rsX", "0", "100", "C", "T")],
                       columns=["chrom", "snpID", "cm", "pos", "A1", "A2"])
    index = fl.BimIndex(bim, by_chrom=True)
    df = agreement_table("phased", [("rsX", 0.1, 0.1, 1.0), ("rsX", 0.1, 0.9, 1.0)], chrom=["1", "2"])
    named = pd.DataFrame([("1", "rsX", "G", "A"), ("2", "rsX", "C", "T")], columns=["chrom", "snpID", "allele0", "allele1"])
    res = fl.annotate_agreement(df, "phased", TH, index, named)
    assert list(res.coding) == [fl.SAME, fl.REVERSED]
    assert not res.flipped.any()
    assert res.codings == {"1": {fl.SAME: 1}, "2": {fl.REVERSED: 1}}


def test_imputed_allele_order_from_the_bim_sets_the_expected_orientation():
    bim = pd.DataFrame([("22", "rs1", "0", "100", "A", "G"), ("22", "rs2", "0", "200", "C", "T"),
                        ("22", "rs3", "0", "300", "A", "T"), ("22", "rs4", "0", "400", "G", "T")],
                       columns=["chrom", "snpID", "cm", "pos", "A1", "A2"])
    index = fl.BimIndex(bim, by_chrom=False)
    rows = [
        ("22:100_A_G", 0.2, 0.2, 1.0),   # .bim order, same frequency
        ("22:200_T_C", 0.2, 0.8, 1.0),   # stored the other way round: 1 - AF is expected
        ("22:300_A_T", 0.2, 0.8, 1.0),   # .bim order but 1 - AF: a flip, and strand-ambiguous
        ("22:400_T_G", 0.3, 0.3, 0.01),  # the other way round but AF: a flip with low r2
    ]
    res = fl.annotate_agreement(agreement_table("imputed", rows), "imputed", TH, index)
    assert list(res.flipped) == [False, False, True, True]
    assert list(res.ambiguous) == [False, False, True, False]
    assert list(res.low_r2) == [False, False, False, True]
    assert res.alleles[1] == ("T", "C")
    # Without the .bim the allele order is unknown: no flips.
    assert not fl.annotate_agreement(agreement_table("imputed", rows), "imputed", TH).flipped.any()


@pytest.mark.parametrize("a1, a2, ambiguous", [
    ("A", "T", True), ("t", "a", True), ("C", "G", True), ("G", "C", True),
    ("A", "C", False), ("A", "G", False), ("AT", "A", False), ("T", "T", False),
])
def test_strand_ambiguous(a1, a2, ambiguous):
    assert fl.is_strand_ambiguous(a1, a2) == ambiguous


def test_low_r2_ignores_undefined_and_rare_imputed_variants():
    rows = [("22:1_A_C", 0.3, 0.3, 0.9), ("22:2_A_C", 0.3, 0.3, 0.8999), ("22:3_A_C", 0.3, 0.3, NAN),
            ("22:4_A_C", 0.3, 0.3, math.inf), ("22:5_A_C", 0.04, 0.05, 0.1), ("22:6_A_C", 0.96, 0.95, 0.1),
            ("22:7_A_C", 0.06, 0.0501, 0.1)]
    th = fl.Thresholds(min_r2=0.9, min_r2_imputed=0.9)
    res = fl.annotate_agreement(agreement_table("imputed", rows), "imputed", th)
    assert list(res.low_r2) == [False, True, False, False, False, False, True]
    phased = fl.annotate_agreement(agreement_table("phased", [(f"rs{i}", *r[1:]) for i, r in enumerate(rows)]),
                                   "phased", th)
    assert list(phased.low_r2) == [False, True, False, False, True, True, True]


def snp_rows(cases):
    rows = []
    for i, (n, mu) in enumerate(cases):
        row = {"snpID": f"rs{i}", "genotypingSet": "s1"}
        for g in range(3):
            row[f"n{g}"] = n[g]
            row[f"muTheta{g}"] = mu[g]
        rows.append(row)
    return pd.DataFrame(rows)


def test_theta_class_order():
    cases = [
        ((5, 5, 5), (0.2, 0.5, 0.8), False),
        ((5, 5, 5), (0.2, 0.9, 0.8), True),
        ((5, 5, 5), (0.2, 0.2, 0.8), False),    # equal neighbours are in order
        ((5, 5, 4), (0.2, 0.9, 0.8), False),    # a class below 5 samples: not tested
        ((5, 5, 5), (0.8, 0.5, 0.2), False),    # decreasing is an order too
        ((0, 0, 0), (NAN, NAN, NAN), False),
    ]
    df = snp_rows([(n, mu) for n, mu, _ in cases])
    assert list(fl.non_monotonic_theta(df, 5)) == [c[2] for c in cases]
    assert fl.class_test_counts(df, 5) == {"s1": (4, 1)}


def test_class_counts_per_set_in_one_pass():
    """Sets interleaved, in order of first appearance, one name holding a byte that is not UTF-8
    (read with surrogateescape): each row counted in its own set, none in another's."""
    tested_out = ((5, 5, 5), (0.2, 0.9, 0.8))
    tested_in = ((5, 5, 5), (0.2, 0.5, 0.8))
    untested = ((5, 0, 5), (0.2, NAN, 0.8))
    df = snp_rows([tested_out, tested_in, untested, tested_out, tested_in, tested_out])
    odd = "b\udcff"
    df["genotypingSet"] = ["a", odd, "a", "c", odd, odd]
    counts = fl.class_test_counts(df, 5)
    assert list(counts) == ["a", odd, "c"]
    assert counts == {"a": (1, 1), odd: (3, 1), "c": (1, 1)}


def test_variant_flags_of_intensity_clusters():
    from cireport.tables import RunData
    snp = snp_rows([((5, 5, 5), (0.2, 0.5, 0.8))] * 4)
    snp["fracMissLRR"] = [0.1, 1.0, 0.0999, NAN]
    snp["fracMissTheta"] = [0.0, 0.0, 0.0, NAN]
    snp["fracMissGeno"] = [0.0, 0.0, 0.0, NAN]
    snp["fracLargeLRR"] = [0.0, 0.0, 0.01, NAN]
    data = RunData()
    data.tables["snp_stats"] = snp
    out = fl.flag_variants(data, TH, {})
    assert sorted(zip(out["variant"], out["reason"])) == [
        ("rs0", "high fracMissLRR [s1]"), ("rs1", "high fracMissLRR [s1]"), ("rs2", "frequent |LRR| > 2 [s1]")]


def test_intensity_flags_fixed_and_cohort_relative():
    # 40 ordinary samples spread a little, then one of each fault.
    ordinary = [("F", f"s{i}", 1000, 300 + i % 5, 0.03 + 0.001 * (i % 5), 0.001 * (i % 7 - 3), 0.01 * (i % 3))
                for i in range(40)]
    qc = samples(ordinary + [
        ("F", "contam", 1000, 302, 0.031, 0.08, 0.0),    # contamination 0.08 > 0.03
        ("F", "edge", 1000, 302, 0.031, 0.03, 0.0),      # exactly at the limit: not above it
        ("F", "noisy", 1000, 302, 0.12, 0.0, 0.0),
        ("F", "wavy", 1000, 302, 0.031, 0.0, 0.4),
        ("F", "lowhet", 1000, 150, 0.031, 0.0, 0.0),
        ("F", "undef", 0, 0, NAN, NAN, NAN),
    ], ["nCalled", "nHet", "sdBAFhet", "contamination", "lrrAutocorr"])
    out = pd.DataFrame(fl.flag_intensity(qc, TH), columns=[c for c in fl.SAMPLE_FLAG_COLUMNS if c != "chrom"])
    assert flagged(out) == sorted([
        ("contam", "DNA contamination"),
        ("noisy", "noisy BAF (high sdBAFhet)"), ("wavy", "LRR waves (high lrrAutocorr)"),
        ("lowhet", "heterozygosity outside the cohort's"),
    ])
    # A uniform cohort: the floor decides, not a tiny MAD.
    flat = samples([("F", f"s{i}", 1000, 300, 0.04, 0.0, 0.05) for i in range(10)] +
                   [("F", "bit", 1000, 300, 0.045, 0.0, 0.08)],
                   ["nCalled", "nHet", "sdBAFhet", "contamination", "lrrAutocorr"])
    assert fl.flag_intensity(flat, TH) == []
    row = out[out["IID"] == "contam"].iloc[0]
    assert (row["value"], row["threshold"]) == ("0.08", "> 0.03")


def test_a_variant_with_several_reasons_is_one_row_most_severe_first():
    from cireport.tables import RunData
    bim = pd.DataFrame([("1", "rs1", "0", "100", "A", "G"), ("1", "rs2", "0", "200", "C", "T"),
                        ("1", "rs3", "0", "300", "A", "T")], columns=["chrom", "snpID", "cm", "pos", "A1", "A2"])
    index = fl.BimIndex(bim, by_chrom=True)
    snp = snp_rows([((5, 5, 5), (0.2, 0.5, 0.8))] * 3)
    snp.insert(0, "chrom", "1")
    snp["snpID"] = ["rs1", "rs1", "rs2"]
    snp["genotypingSet"] = ["s1", "s2", "s1"]
    snp["fracMissLRR"] = [0.2, 0.3, 0.0]
    snp["fracMissTheta"] = snp["fracMissGeno"] = [0.0, 0.0, 0.0]
    snp["fracLargeLRR"] = [0.0, 0.0, 0.05]
    common = [("1", f"rsc{i}", af, af, 1.0) for i, af in enumerate([0.1, 0.2, 0.3, 0.8, 0.9])]
    phased = pd.DataFrame(common + [("1", "rs1", 0.2, 0.2, 0.5), ("1", "rs3", 0.5, 0.5, 1.0)],
                          columns=["chrom", "snpID", "AF", "AFphased", "r2"])
    # rs1 stored as 100_G_A: expected at 1 - AF, found at AF, a flip; rs3 strand-ambiguous alone.
    imputed = pd.DataFrame([("1", f"1:{900 + i}_A_C", af, af, 1.0) for i, (_, _, af, _, _) in enumerate(common)]
                           + [("1", "1:100_G_A", 0.2, 0.2, 1.0), ("1", "1:300_A_T", 0.5, 0.5, 1.0)],
                           columns=["chrom", "snp", "AF", "AFimp", "r2"])
    data = RunData()
    data.genome = True
    data.tables.update(snp_stats=snp, phased_stats=phased, imputed_stats=imputed)
    agreements = {"phased": fl.annotate_agreement(phased, "phased", TH, index),
                  "imputed": fl.annotate_agreement(imputed, "imputed", TH, index)}
    out = fl.flag_variants(data, TH, agreements, index)
    assert list(out["variant"]) == ["rs1", "rs2"]
    rs1 = out.iloc[0]
    assert (rs1["alleles"], rs1["source"], rs1["genotypingSet"]) == ("A/G", "snp_stats,phased_stats,imputed_stats", "s1,s2")
    assert rs1["reason"] == ("high fracMissLRR [s1,s2]; low r2 vs array (phased); "
                             "allele flip (AFimp ~ 1 - expected)")
    assert rs1["value"].split("; ")[0] == "s1: 0.2, s2: 0.3"
    assert rs1["severity"] == 1 + 2 + 3


@pytest.mark.parametrize("values, column, flagged", [
    # A healthy spread, one sample far out on this chromosome: flagged with its chromosome.
    ([0.001, 0.002, 0.003, 0.002, 0.001, 0.004, 0.41], "discordPhased", {"s6"}),
    # Above median + k MAD but below the floor: a healthy outlier, not a swap.
    ([0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.04], "discordPhased", set()),
    ([0.98, 0.97, 0.985, 0.98, 0.975, 0.98, 0.3], "rImputed", {"s6"}),
    ([0.98, 0.98, 0.98, 0.98, 0.98, 0.98, 0.95], "rImputed", set()),
    # Centred: a swapped sample scores about 0; a healthy one on few variants stays above 0.9.
    ([0.99, 0.995, 0.99, 0.985, 0.99, 0.93, 0.03], "rPhased", {"s6"}),
    ([0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.92], "rPhased", set()),
    ([NAN] * 7, "discordPhased", set()),
])
def test_per_chromosome_sample_flags(values, column, flagged):
    qc = samples([("F", f"s{i}", v) for i, v in enumerate(values)], [column])
    out = fl.flag_samples(None, None, TH, [("7", qc)])
    assert set(out["IID"]) == flagged
    assert set(out["chrom"]) <= {"7"}
    # The genome-wide flags keep their threshold and say `genome`.
    genome = fl.flag_samples(None, samples([("F", "g", 0.1, 0.2, 0.5)], ["sdLRR", "discordPhased", "rImputed"]), TH)
    assert set(genome["chrom"]) == {fl.GENOME}


@pytest.mark.parametrize("contamination, se, flagged, threshold", [
    (0.032, 0.01, False, None),         # just above the limit, well within its own error
    (0.034, 0.005, False, None),        # above by less than its SE
    (0.08, 0.004, True, "> 0.03 + SE 0.004"),
    (0.036, 0.002, True, "> 0.03 + SE 0.002"),
    (NAN, NAN, False, None),
])
def test_contamination_flags_beyond_its_standard_error(contamination, se, flagged, threshold):
    ordinary = [("F", f"s{i}", 1000, 300, 0.03, 0.001 * (i % 5 - 2), 0.0, 0.002) for i in range(20)]
    qc = samples(ordinary + [("F", "x", 1000, 300, 0.03, contamination, 0.0, se)],
                 ["nCalled", "nHet", "sdBAFhet", "contamination", "lrrAutocorr", "contaminationSE"])
    out = pd.DataFrame(fl.flag_intensity(qc, TH), columns=[c for c in fl.SAMPLE_FLAG_COLUMNS if c != "chrom"])
    hits = out[out["reason"] == "DNA contamination"]
    assert list(hits["IID"]) == (["x"] if flagged else [])
    if flagged:
        assert hits.iloc[0]["threshold"] == threshold


def test_per_chromosome_flags_beyond_their_uncertainty_on_few_variants():
    # Healthy samples on many variants, then: one discordant call of 8 (healthy, few variants),
    # a swap's 40 % of 40, a correlation of 0.3 over 6 variants (noise) and one of 0 over 40.
    healthy = [("F", f"s{i}", 0.002 * (i % 4), 200, 0.97 + 0.005 * (i % 4), 200) for i in range(20)]
    qc = samples(healthy + [("F", "fewPhased", 0.125, 8, 0.97, 200), ("F", "swapPhased", 0.4, 40, 0.97, 200),
                            ("F", "fewImputed", 0.002, 200, 0.3, 6), ("F", "swapImputed", 0.002, 200, 0.0, 40)],
                 ["discordPhased", "nPhased", "rImputed", "nImputed"])
    out = fl.flag_samples(None, None, TH, [("7", qc)])
    assert flagged(out) == [("swapImputed", "array vs imputed correlation low on this chromosome (swap?)"),
                            ("swapPhased", "array vs phased discordance on this chromosome (swap?)")]
    # Binomial SE at the limit on 40 variants; Fisher's z bound on 40: tanh(atanh(0.5) - 1 / sqrt(37)).
    thresholds = dict(zip(out["IID"], out["threshold"]))
    assert thresholds["swapPhased"] == f"> 0.05 + SE {fl.format_value(math.sqrt(0.05 * 0.95 / 40))}"
    assert thresholds["swapImputed"] == f"< {fl.format_value(math.tanh(math.atanh(0.5) - 1 / math.sqrt(37)))} (0.5 less 1 SE)"
