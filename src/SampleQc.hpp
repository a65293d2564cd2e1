#ifndef SAMPLEQC_HPP
#define SAMPLEQC_HPP

#include <string>
#include <vector>

#include "Indexes.hpp"
#include "Types.hpp"

// Per-sample quality over the whole run, gathered by the checks in the loops that already visit
// every (sample, variant) pair, and written once at the end: LRR spread (noisy arrays) and the
// agreement of each sample's array genotypes with its phased and imputed genotypes (swapped or
// mislabelled samples). Indexed by fam index; one thread updates them.
//
// Everything but the LRR sums is an integer, so the statistics do not depend on the order the
// values come in and sums from several runs (chromosomes) add up to exactly the sums of one run.
// Imputed dosages are kept in 255ths: with 8-bit probabilities a dosage is k / 255 for a whole k.
struct SampleQc {
  std::vector<uint64> nLRR;
  std::vector<double> sumLRR, sumSqLRR;
  std::vector<uint64> nPhased, nDiscordPhased;
  std::vector<uint64> nImputed, sumAbsDiff255;            // sum of |255 * array - k|
  std::vector<uint64> sumArray, sumSqArray;               // array genotypes g
  std::vector<int64_t> sumDosage255, sumArrayDosage255;   // k, g * k
  std::vector<uint64> sumSqDosage255;                     // k * k

  explicit SampleQc(uint64 N)
      : nLRR(N), sumLRR(N), sumSqLRR(N), nPhased(N), nDiscordPhased(N), nImputed(N), sumAbsDiff255(N), sumArray(N),
        sumSqArray(N), sumDosage255(N), sumArrayDosage255(N), sumSqDosage255(N) {}

  // A sample's array genotype g (0, 1 or 2) against an imputed dosage of k / 255.
  void addImputed(uint64 n, int g, int64_t k) {
    const int64_t diff = 255 * g - k;
    nImputed[n]++;
    sumAbsDiff255[n] += (uint64) (diff < 0 ? -diff : diff);
    sumArray[n] += g;
    sumSqArray[n] += g * g;
    sumDosage255[n] += k;
    sumArrayDosage255[n] += g * k;
    sumSqDosage255[n] += (uint64) (k * k);
  }
};

// The statistics of one sample from its sums; NaN where undefined.
struct SampleQcStats {
  double meanLRR, sdLRR, discordPhased, meanAbsDiffImputed, rImputed;
};
SampleQcStats sampleQcStats(const SampleQc &qc, uint64 n);

// OUTPUT_PREFIX.sample_qc.txt.gz (the statistics, NA where undefined) and
// OUTPUT_PREFIX.sample_qc_sums.txt.gz (the sums behind them, printed exactly, for merging runs).
void writeSampleQc(const std::string &outPrefix, const IdKeys &IDpairs, const SampleQc &qc);

#endif
