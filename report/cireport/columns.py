"""Names of the tables check_inputs writes and of their columns, and of the genome-wide
workflow's summary: the one place the Python parts (the report, the workflow's scripts and
their tests) take them from. Plain Python, no third-party imports, so that the workflow's
scripts can import it without the report's dependencies.

The workflow's scripts find this package at ../../report from their own directory, in the
source tree (workflow/scripts -> report) and installed (share/check_inputs/workflow/scripts ->
share/check_inputs/report) alike.
"""

# Header of each table as check_inputs writes it (OUTPUT_PREFIX.NAME.txt.gz).
SNP_STATS = ["snpID", "genotypingSet"] + [
    name + str(g) for g in range(3) for name in ("n", "muTheta", "muLRR", "stdTheta", "stdLRR", "rho")
] + ["fracMissLRR", "fracMissTheta", "fracMissGeno", "fracLargeLRR"]
SAMPLE_STATS = ["FID", "IID", "missLRR", "missTheta", "missGeno"]
PHASED_STATS = ["snpID", "AF", "AFphased", "r2"]
IMPUTED_STATS = ["snp", "AF", "AFimp", "r2"]
SAMPLE_QC = ["FID", "IID", "nLRR", "meanLRR", "sdLRR", "nPhased", "discordPhased",
             "nImputed", "meanAbsDiffImputed", "rImputed", "nCalled", "nHet", "sdBAFhet",
             "contamination", "lrrAutocorr", "expHet", "rPhased"]
# Written only with CHECK_INPUTS_RUN_RECORD=1: the exact counts behind SNP_STATS' missing
# fractions, row for row.
SNP_COUNTS = ["snpID", "genotypingSet", "setSize", "missLRR", "missTheta", "missGeno"]
# Written only with CHECK_INPUTS_SAMPLE_QC_SUMS=1: the exact sums behind SAMPLE_QC.
SAMPLE_QC_SUMS = ["FID", "IID", "nLRR", "sumLRR", "sumSqLRR", "nPhased", "nDiscordPhased",
                  # genotypes centred on each variant's mean: array and phased in 4096ths of a copy,
                  # dosages in 4080ths (16ths of 255ths)
                  "sumXYPhased", "sumXXPhased", "sumYYPhased", "nImputed", "sumAbsDiff255",
                  "sumXYImputed", "sumXXImputed", "sumYYImputed",
                  # the intensity QC's sums, in 65536ths (BAF, allele frequency) and 4096ths (LRR)
                  "nCalled", "nHet", "nHetBaf", "sumHetBaf65536", "sumSqHetBaf65536", "nHomBaf",
                  "sumX65536", "sumSqX65536", "sumY65536", "sumXY65536", "nLrrPairs", "sumLrrA4096",
                  "sumLrrB4096", "sumSqLrrA4096", "sumSqLrrB4096", "sumLrrAB4096",
                  # heterozygous calls expected from the allele frequencies, 2p(1 - p) in 65536ths
                  "sumExpHet65536",
                  # the contamination regression's y squared, for the slope's standard error
                  "sumSqY65536"]

# The workflow's genome.sample_qc: SAMPLE_QC's columns (the intensity ones over the autosomes),
# then the standard error of the contamination estimate.
GENOME_SAMPLE_QC = SAMPLE_QC + ["contaminationSE"]

# Ours, row for row beside phased_stats: the alleles each haps line names for codes 0 and 1.
PHASED_ALLELES = ["snpID", "allele0", "allele1"]

# The workflow's sex check (genome.sex_check.tsv, ours), one row per sample in the sample
# information file's order.
SEX_CHECK = ["FID", "IID", "fam_sex", "inferred_sex", "call", "genotypingSet",
             "X_nCalled", "X_nHet", "X_expHet", "X_F", "X_nLRR", "X_meanLRR",
             "Y_nLRR", "Y_meanLRR", "Y_medianLRR", "loss_of_Y_fraction",
             "autosomal_nLRR", "autosomal_meanLRR", "note"]
SEX_CHECK_CALLS = ["concordant", "mismatch", "XXY", "X0", "loss_of_Y", "undetermined"]

# The tables of a run, by name, in the order check_inputs writes them.
TABLES = {
    "snp_stats": SNP_STATS,
    "sample_stats": SAMPLE_STATS,
    "phased_stats": PHASED_STATS,
    "phased_alleles": PHASED_ALLELES,
    "imputed_stats": IMPUTED_STATS,
    "sample_qc": SAMPLE_QC,
}
# The workflow's merged tables (genome.NAME.txt.gz; per-variant ones behind a chrom column).
GENOME_TABLES = {**TABLES, "sample_qc": GENOME_SAMPLE_QC}
# One row per variant (the workflow concatenates them behind a leading chrom column) or one
# row per sample (the workflow combines the chromosomes' rows of each sample).
TABLES_BY_VARIANT = ["snp_stats", "phased_stats", "phased_alleles", "imputed_stats"]
TABLES_BY_SAMPLE = ["sample_stats", "sample_qc"]
SAMPLE_ID_COLUMNS = ["FID", "IID"]
# The column the workflow's merged per-variant tables begin with.
CHROM = "chrom"

# Text columns; every other column of the tables is a number.
TEXT_COLUMNS = {CHROM, "snpID", "genotypingSet", "FID", "IID", "snp", "fam_sex", "inferred_sex", "call", "allele0",
                "allele1", "note"}
# Counts, written as plain decimal integers.
COUNT_COLUMNS = {"n0", "n1", "n2", "nLRR", "nPhased", "nImputed", "nCalled", "nHet",
                 "X_nCalled", "X_nHet", "X_nLRR", "Y_nLRR", "autosomal_nLRR"}

# The workflow's summary.tsv (and each check job's one-row status file). notes: what needs a
# look although the check passed (misaligned intensity rows, another genome build, warnings far
# above the other chromosomes'); such a chromosome has status ATTENTION.
SUMMARY = ["chrom", "status", "exit_status", "variants", "warnings", "error", "notes"]
ATTENTION = "attention"
