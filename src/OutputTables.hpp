#ifndef OUTPUTTABLES_HPP
#define OUTPUTTABLES_HPP

#include <cstddef>
#include <string>

// The tables a run writes: their file names under the output prefix and their columns. The
// readers of these tables (workflow/, report/, the tests) spell the same names; a change here
// is a change of the format for all of them.

struct OutputNames {
  std::string prefix;

  std::string snpStats() const { return prefix + ".snp_stats.txt.gz"; }
  std::string sampleStats() const { return prefix + ".sample_stats.txt.gz"; }
  std::string phasedStats() const { return prefix + ".phased_stats.txt.gz"; }
  std::string imputedStats() const { return prefix + ".imputed_stats.txt.gz"; }
  // Ours: the per-sample statistics, and the sums behind them when asked for.
  std::string sampleQc() const { return prefix + ".sample_qc.txt.gz"; }
  std::string sampleQcSums() const { return prefix + ".sample_qc_sums.txt.gz"; }
  // Ours: the alleles each haps line names, row for row beside phasedStats.
  std::string phasedAlleles() const { return prefix + ".phased_alleles.txt.gz"; }
  // Ours: how the run ended and what it counted, for programs (RunRecord.hpp), when asked for.
  std::string runRecord() const { return prefix + ".run_record.json"; }
  // Ours, beside the record: the exact counts behind snp_stats' missing fractions (SnpCounts.hpp).
  std::string snpCounts() const { return prefix + ".snp_counts.txt.gz"; }
};

namespace TableColumns {

  // snp_stats: these, then the cluster columns once for each genotype 0, 1 and 2 with the
  // genotype appended (n0 ... rho2), then the missingness.
  inline constexpr const char *snpStatsFirst[] = {"snpID", "genotypingSet"};
  inline constexpr const char *snpStatsCluster[] = {"n", "muTheta", "muLRR", "stdTheta", "stdLRR", "rho"};
  inline constexpr const char *snpStatsLast[] = {"fracMissLRR", "fracMissTheta", "fracMissGeno", "fracLargeLRR"};

  inline constexpr const char *sampleStats[] = {"FID", "IID", "missLRR", "missTheta", "missGeno"};
  inline constexpr const char *phasedStats[] = {"snpID", "AF", "AFphased", "r2"};
  inline constexpr const char *imputedStats[] = {"snp", "AF", "AFimp", "r2"};

  // Ours: the per-sample statistics and the sums behind them.
  inline constexpr const char *sampleQc[] = {
      "FID", "IID", "nLRR", "meanLRR", "sdLRR", "nPhased", "discordPhased", "nImputed", "meanAbsDiffImputed",
      "rImputed", "nCalled", "nHet", "sdBAFhet", "contamination", "lrrAutocorr", "expHet", "rPhased"};
  inline constexpr const char *sampleQcSums[] = {
      "FID", "IID", "nLRR", "sumLRR", "sumSqLRR", "nPhased", "nDiscordPhased", "sumXYPhased", "sumXXPhased",
      "sumYYPhased", "nImputed", "sumAbsDiff255", "sumXYImputed", "sumXXImputed", "sumYYImputed"};

  // Ours: haps fields 2, 4 and 5 (the alleles of haplotype codes 0 and 1).
  inline constexpr const char *phasedAlleles[] = {"snpID", "allele0", "allele1"};

  // The header line of a table, without its line end: the names joined by tabs.
  template <size_t n> std::string header(const char *const (&columns)[n]) {
    std::string line = columns[0];
    for (size_t i = 1; i < n; i++) line.append("\t").append(columns[i]);
    return line;
  }

  inline std::string snpStatsHeader() {
    std::string line = header(snpStatsFirst);
    for (int g = 0; g < 3; g++)
      for (const char *column : snpStatsCluster) line.append("\t").append(column).append(std::to_string(g));
    return line.append("\t").append(header(snpStatsLast));
  }

}

#endif
