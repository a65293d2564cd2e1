"""Flagging of samples and variants from the run's tables.

Every flag is one row: what is flagged, the reason, the value that triggered it and the
threshold. An undefined value (NaN) never triggers a flag: a missing statistic is not a low one.
"""

from dataclasses import dataclass, fields

import numpy as np
import pandas as pd

from .sampleflags import cohort_limits, flag_chromosome, flag_intensity  # noqa: F401 (the module's API)
from .tables import format_value
# Allele coding and the per-variant annotations of the agreement tables, by their names here too.
from .coding import (AMBIGUOUS, CODINGS, COMPLEMENT, DIFFER, REVERSED, SAME, STRAND, STRAND_REVERSED,  # noqa: F401
                     UNKNOWN, AgreementResult, BimIndex, allele_coding, annotate_agreement, is_strand_ambiguous,
                     orientation, split_imputed_key)


@dataclass
class Thresholds:
    # Samples
    max_miss: float = 0.1            # missLRR, missTheta, missGeno above this (as the run's warning)
    max_sd_lrr: float = 0.3          # sdLRR above this: a noisy array
    max_discord_phased: float = 0.1  # discordPhased above this: swap or contamination
    # rImputed, rPhased below this: swap or contamination. Both are centred per variant, so a
    # stranger's data score about 0 whatever the allele coding (simulator, 1,000 x 5,000, the
    # .bim's first allele recoded at half the variants or not: healthy rImputed >= 0.96 and
    # rPhased >= 0.988; swapped pairs 0.00-0.03).
    min_r_imputed: float = 0.8
    min_r_phased: float = 0.8
    # Intensity clusters, per (variant, genotyping set)
    max_frac_miss: float = 0.1       # fracMissLRR/Theta/Geno at or above this
    max_frac_large_lrr: float = 0.01  # fracLargeLRR at or above this
    min_class_n: int = 5             # every class needs this many samples for the theta-order test
    # Agreement
    # Phased r2 below this; on the simulator's healthy haplotypes 99.5 % of variants are above
    # 0.87 (rare ones lowest: one calling error weighs much), scrambled ones near 0.
    min_r2: float = 0.8
    # Imputed r2 (common variants only, as the run counts) below this. Imputation quality spreads
    # widely on healthy data (the simulator's 8 % of poorly imputed variants reach r2 0.1; 0.05 %
    # of its variants lie below 0.05), so only dosages unrelated to the array (another variant)
    # are flagged.
    min_r2_imputed: float = 0.05
    min_maf_imputed: float = 0.05    # imputed variants count as common when maf(AFimp) is above this
    # Imputed frequencies are compared only where r2 reaches this: uncertain dosages pull AFimp
    # towards the middle, which is poor imputation (r2), not another allele.
    min_r2_af_imputed: float = 0.5
    af_tol: float = 0.1              # frequencies further apart than this disagree
    # Intensity QC of the samples (sample_qc's last columns)
    max_contamination: float = 0.03  # contamination above this: DNA of another person
    intensity_mad_k: float = 5.0     # sdBAFhet, lrrAutocorr, nHet/nCalled: cohort median +- k MAD
    min_sd_baf_het: float = 0.05     # sdBAFhet flags only above this too
    min_lrr_autocorr: float = 0.1    # lrrAutocorr flags only above this too
    # Per chromosome (genome-wide workflow): a sample's discordPhased above the cohort's median
    # + k MAD on that chromosome and above the floor, its rImputed below median - k MAD and below
    # the ceiling. Healthy samples of the simulator stay below 0.006; a sample swapped on one
    # chromosome reaches about 0.4 there, which its genome-wide value averages away. A swapped
    # sample's rImputed and rPhased are about 0 (within 1 / sqrt(variants)), while on a chromosome
    # of 200 array variants healthy ones scatter down to 0.92 (1,000 simulated samples): hence 0.5.
    # rPhased is so flagged too.
    chrom_mad_k: float = 5.0
    min_chrom_discord_phased: float = 0.05
    max_chrom_r_imputed: float = 0.5
    max_chrom_r_phased: float = 0.5

    def describe(self):
        """(option, value, meaning) for the report's table of thresholds."""
        text = {
            "max_miss": "sample flagged when missLRR, missTheta or missGeno > value",
            "max_sd_lrr": "sample flagged when sdLRR > value (noisy array)",
            "max_discord_phased": "sample flagged when discordPhased > value (swap, contamination)",
            "min_r_imputed": "sample flagged when rImputed < value (swap, contamination)",
            "min_r_phased": "sample flagged when rPhased < value (swap, contamination)",
            "max_frac_miss": "variant/set flagged when fracMissLRR, fracMissTheta or fracMissGeno >= value",
            "max_frac_large_lrr": "variant/set flagged when fracLargeLRR >= value",
            "min_class_n": "theta class order tested when every genotype class has >= value samples",
            "min_r2": "variant flagged when phased r2 < value",
            "min_r2_imputed": "variant flagged when imputed r2 < value (common variants only)",
            "min_maf_imputed": "imputed variant is common when value < AFimp < 1 - value",
            "min_r2_af_imputed": "imputed frequency compared with AF only where r2 >= value",
            "af_tol": "allele frequencies further apart than value disagree; flip test needs |AF - 0.5| > value",
            "max_contamination": "sample flagged when contamination > value + its standard error (where known; "
                                 "DNA from another person)",
            "intensity_mad_k": "sdBAFhet and lrrAutocorr flagged above the cohort's median + value x MAD "
                               "(MAD scaled to an SD), nHet/nCalled outside median +- value x MAD",
            "min_sd_baf_het": "sdBAFhet flagged only when also > value (noisy BAF)",
            "min_lrr_autocorr": "lrrAutocorr flagged only when also > value (LRR waves)",
            "chrom_mad_k": "per chromosome: discordPhased flagged above the chromosome's cohort median + value x MAD, "
                           "rImputed below median - value x MAD (MAD scaled to an SD)",
            "min_chrom_discord_phased": "per chromosome: discordPhased flagged only when also > value; either "
                                        "limit by more than its binomial SE on the sample's nPhased",
            "max_chrom_r_imputed": "per chromosome: rImputed flagged only when also < value; either limit by "
                                   "more than 1 SE of Fisher's z on the sample's nImputed",
            "max_chrom_r_phased": "per chromosome: rPhased flagged only when also < value (as rImputed)",
        }
        return [("--" + f.name.replace("_", "-"), getattr(self, f.name), text[f.name]) for f in fields(self)]


# chrom: the chromosome a per-chromosome flag was raised on, GENOME for the whole run's tables.
SAMPLE_FLAG_COLUMNS = ["FID", "IID", "chrom", "reason", "value", "threshold"]
GENOME = "genome"
# One row per variant: source and genotypingSet list where its reasons come from (comma-separated),
# reason, value and threshold hold one entry per reason ("; "), severity sums their weights.
VARIANT_FLAG_COLUMNS = ["chrom", "variant", "alleles", "source", "genotypingSet", "reason", "value", "threshold",
                        "severity"]


def distinct(values):
    """The distinct values in order of appearance. Not pandas' unique: its hashing takes text
    holding bytes that are not UTF-8 (files.ERRORS) for one and the same value."""
    return list(dict.fromkeys(values))


def set_index(sets):
    """(the distinct sets in order of appearance, each row's position among them as an array):
    every per-set count in one pass over the rows (np.bincount), where a mask per set passes
    over them once a set. A dict, as distinct: the same text is one set whatever its bytes."""
    order = {}
    codes = np.fromiter((order.setdefault(s, len(order)) for s in sets), dtype=np.intp, count=len(sets))
    return list(order), codes


def count_by_set(codes, mask, n_sets):
    """Rows where mask holds, per set (codes from set_index)."""
    return np.bincount(codes[np.asarray(mask, dtype=bool)], minlength=n_sets)


def _above(values, limit):
    """values > limit, False where undefined."""
    return np.asarray(values > limit, dtype=bool) & ~np.isnan(values)


def flag_samples(sample_stats, sample_qc, th, chrom_sample_qc=()):
    """Flags of the whole run's (genome's) per-sample tables, then those of each chromosome's
    sample_qc table ((chrom, table) pairs) against the cohort on that chromosome."""
    rows = []

    def add(df, mask, column, reason, threshold):
        for fid, iid, v in zip(df["FID"][mask], df["IID"][mask], df[column][mask]):
            rows.append((fid, iid, GENOME, reason, format_value(v, column), threshold))

    if sample_stats is not None:
        for column in ("missLRR", "missTheta", "missGeno"):
            values = sample_stats[column].to_numpy()
            add(sample_stats, _above(values, th.max_miss), column,
                f"high {column}", f"> {format_value(th.max_miss)}")
    if sample_qc is not None:
        sd = sample_qc["sdLRR"].to_numpy()
        add(sample_qc, _above(sd, th.max_sd_lrr), "sdLRR",
            "noisy LRR (high sdLRR)", f"> {format_value(th.max_sd_lrr)}")
        disc = sample_qc["discordPhased"].to_numpy()
        add(sample_qc, _above(disc, th.max_discord_phased), "discordPhased",
            "array vs phased discordance (swap?)", f"> {format_value(th.max_discord_phased)}")
        r = sample_qc["rImputed"].to_numpy()
        add(sample_qc, _above(-r, -th.min_r_imputed), "rImputed",
            "array vs imputed correlation low (swap?)", f"< {format_value(th.min_r_imputed)}")
        if "rPhased" in sample_qc.columns:
            r = sample_qc["rPhased"].to_numpy()
            add(sample_qc, _above(-r, -th.min_r_phased), "rPhased",
                "array vs phased correlation low (swap?)", f"< {format_value(th.min_r_phased)}")
        rows += [(fid, iid, GENOME, *rest) for fid, iid, *rest in flag_intensity(sample_qc, th)]
    per_chrom = []
    for chrom, qc in chrom_sample_qc:
        per_chrom += flag_chromosome(chrom, qc, th)
    # A chromosome's flags first: they are what a genome-wide value hides.
    return pd.DataFrame(per_chrom + rows, columns=SAMPLE_FLAG_COLUMNS)


def _allele_text(a1, a2):
    return f"{a1}/{a2}"


# Weight of each reason in a variant's severity (the sum over its reasons orders the list):
# frequencies that contradict the array point at the wrong allele or variant; low r2 and broken
# theta clusters at a bad assay; missingness and large LRR at a weak one.
SEVERITY = {"flip": 3, "af": 3, "alleles": 3, "r2": 2, "theta": 2, "strand": 1, "miss": 1, "large": 1}


def flag_variants(data, th, agreements, bim_index=None):
    """One row per flagged variant: every reason of the intensity clusters (per genotyping set),
    the phased and the imputed table joined ("; "), imputed keys mapped to their .bim variant,
    most severe first. Strand-ambiguous alone is no flag; it is named beside other reasons.
    `agreements` holds the annotate_agreement results by kind ("phased", "imputed");
    `bim_index` (or None) gives the alleles of array variants."""
    found = {}   # (chrom, variant) -> {"alleles", "sources", "sets", "items": [(weight, reason, value, threshold)]}

    def entry(chrom, variant, alleles):
        e = found.get((chrom, variant))
        if e is None:
            e = found[(chrom, variant)] = {"alleles": alleles, "sources": [], "sets": [], "items": {}}
        return e

    def add(chrom, variant, alleles, source, gset, weight, reason, value, threshold):
        e = entry(chrom, variant, alleles)
        if e["alleles"] == "NA" and alleles != "NA":
            e["alleles"] = alleles
        if source not in e["sources"]:
            e["sources"].append(source)
        if gset and gset not in e["sets"]:
            e["sets"].append(gset)
        # One entry per reason: its sets and their values gathered.
        item = e["items"].get(reason)
        if item is None:
            item = e["items"][reason] = [weight, [], [], threshold]
        if gset:
            item[1].append(gset)
            value = f"{gset}: {value}"
        item[2].append(value)

    snp = data.get("snp_stats")

    def chroms_of(df):
        return df["chrom"].to_numpy() if "chrom" in df.columns else np.full(len(df), "", dtype=object)

    def alleles_of(chrom, snp_id):
        if bim_index is None:
            return "NA"
        a = bim_index.alleles(chrom, snp_id)
        return _allele_text(*a) if a else "NA"

    if snp is not None:
        chroms, ids, sets = chroms_of(snp), snp["snpID"].to_numpy(), snp["genotypingSet"].to_numpy()
        checks = [(c, th.max_frac_miss, f">= {format_value(th.max_frac_miss)}", f"high {c}", "miss")
                  for c in ("fracMissLRR", "fracMissTheta", "fracMissGeno")]
        checks.append(("fracLargeLRR", th.max_frac_large_lrr,
                       f">= {format_value(th.max_frac_large_lrr)}", "frequent |LRR| > 2", "large"))
        hits = []
        for column, limit, text, reason, kind in checks:
            values = snp[column].to_numpy()
            with np.errstate(invalid="ignore"):
                for i in np.flatnonzero(values >= limit):
                    hits.append((i, kind, reason, format_value(values[i]), text))
        nonmono = non_monotonic_theta(snp, th.min_class_n)
        for i in np.flatnonzero(nonmono):
            means = "/".join(format_value(snp[f"muTheta{g}"].iat[i]) for g in range(3))
            hits.append((i, "theta", "theta cluster means out of genotype order", means,
                         f"classes >= {th.min_class_n} samples"))
        hits.sort(key=lambda h: h[0])
        for i, kind, reason, value, text in hits:
            add(chroms[i], ids[i], alleles_of(chroms[i], ids[i]), "snp_stats", sets[i], SEVERITY[kind],
                reason, value, text)

    for kind, table in (("phased", "phased_stats"), ("imputed", "imputed_stats")):
        df = data.get(table)
        res = agreements.get(kind)
        if df is None or res is None:
            continue
        id_col = "snpID" if kind == "phased" else "snp"
        min_r2 = th.min_r2 if kind == "phased" else th.min_r2_imputed
        chroms, ids = chroms_of(df), df[id_col].to_numpy()
        r2, af, other = df["r2"].to_numpy(), df["AF"].to_numpy(), df[res.other].to_numpy()
        coding = res.coding if res.coding is not None else np.full(len(df), UNKNOWN, dtype=object)
        differ = coding == DIFFER
        strand = np.isin(coding, [STRAND, STRAND_REVERSED])
        for i in np.flatnonzero(res.low_r2 | res.flipped | res.af_mismatch | differ | strand):
            a = res.alleles[i]
            alleles = _allele_text(*a) if a else "NA"
            variant = ids[i]
            if kind == "imputed" and bim_index is not None:
                hit = bim_index.imputed(chroms[i], variant)
                if hit is not None:
                    variant = hit[0]
                    alleles = alleles_of(chroms[i], variant)
            freqs = f"AF={format_value(af[i])} {res.other}={format_value(other[i])}"
            if res.low_r2[i]:
                add(chroms[i], variant, alleles, table, "", SEVERITY["r2"], f"low r2 vs array ({kind})",
                    format_value(r2[i]), f"< {format_value(min_r2)}")
            if res.flipped[i]:
                add(chroms[i], variant, alleles, table, "", SEVERITY["flip"],
                    f"allele flip ({res.other} ~ 1 - expected)", freqs, f"tol {format_value(th.af_tol)}")
            elif res.af_mismatch[i]:
                add(chroms[i], variant, alleles, table, "", SEVERITY["af"],
                    f"allele frequency differs ({res.other})", freqs, f"tol {format_value(th.af_tol)}")
            if differ[i] or strand[i]:
                named = res.named[i] if res.named is not None else None
                text = f"{kind} {named[0]}/{named[1]}" if named else kind
                add(chroms[i], variant, alleles, table, "", SEVERITY["alleles" if differ[i] else "strand"],
                    f"alleles differ from the .bim ({kind})" if differ[i] else f"alleles on the other strand ({kind})",
                    f"{text} vs .bim {alleles}", "alleles named by both files")
            if res.ambiguous[i]:
                pair = "A/T" if a[0].upper() in "AT" else "C/G"
                found[(chroms[i], variant)]["items"].setdefault(f"strand-ambiguous {pair}", [0, [], [""], ""])

    rows = []
    for (chrom, variant), e in found.items():
        items = e["items"].items()
        severity = sum(w for w, _, _, _ in e["items"].values())
        reasons = [r + (f" [{','.join(sets)}]" if sets else "") for r, (_, sets, _, _) in items]
        rows.append((chrom, variant, e["alleles"], ",".join(e["sources"]), ",".join(e["sets"]),
                     "; ".join(reasons), "; ".join(", ".join(v) for _, (_, _, v, _) in items),
                     "; ".join(t for _, (_, _, _, t) in items), severity))
    # Most severe first; among equals in the order found (the tables' .bim order).
    order = sorted(range(len(rows)), key=lambda k: -rows[k][-1])
    return pd.DataFrame([rows[k] for k in order], columns=VARIANT_FLAG_COLUMNS)


def non_monotonic_theta(snp, min_class_n):
    """Per (variant, set) row: every class has >= min_class_n samples and the theta class means
    are out of genotype order (a strict test: equal neighbours are in order)."""
    n = [snp[f"n{g}"].to_numpy() for g in range(3)]
    mu = [snp[f"muTheta{g}"].to_numpy() for g in range(3)]
    tested = (n[0] >= min_class_n) & (n[1] >= min_class_n) & (n[2] >= min_class_n)
    with np.errstate(invalid="ignore"):
        out_of_order = (mu[2] - mu[1]) * (mu[1] - mu[0]) < 0
    return tested & out_of_order


def class_test_counts(snp, min_class_n):
    """Per genotyping set: (rows tested, rows out of order)."""
    n = [snp[f"n{g}"].to_numpy() for g in range(3)]
    tested = (n[0] >= min_class_n) & (n[1] >= min_class_n) & (n[2] >= min_class_n)
    nonmono = non_monotonic_theta(snp, min_class_n)
    sets, codes = set_index(snp["genotypingSet"].to_numpy())
    return {s: (int(a), int(b)) for s, a, b in zip(
        sets, count_by_set(codes, tested, len(sets)), count_by_set(codes, nonmono, len(sets)))}
