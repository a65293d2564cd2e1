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
// One record per sample and source. The phased and imputed samples come in their files' own
// order, so each of their updates lands at a scattered sample: all of a sample's sums on one
// cache line make that one memory access instead of one per sum.
struct LrrSums {
  uint64 n = 0;
  double sum = 0, sumSq = 0;
};

struct PhasedSums {
  uint64 n = 0, nDiscord = 0;
};

struct alignas(64) ImputedSums {
  uint64 n = 0, sumAbsDiff255 = 0;     // sum of |255 * array - k|
  uint64 sumArray = 0, sumSqArray = 0; // array genotypes g
  int64_t sumDosage255 = 0, sumArrayDosage255 = 0; // k, g * k
  uint64 sumSqDosage255 = 0;                        // k * k

  // An array genotype g (0, 1 or 2) against an imputed dosage of k / 255.
  void add(int g, int64_t k) {
    const int64_t diff = 255 * g - k;
    n++;
    sumAbsDiff255 += (uint64) (diff < 0 ? -diff : diff);
    sumArray += g;
    sumSqArray += g * g;
    sumDosage255 += k;
    sumArrayDosage255 += g * k;
    sumSqDosage255 += (uint64) (k * k);
  }
};

struct SampleQc {
  std::vector<LrrSums> lrr;
  std::vector<PhasedSums> phased;
  std::vector<ImputedSums> imputed;

  explicit SampleQc(uint64 N) : lrr(N), phased(N), imputed(N) {}
};

// Asks for the sums of the sample listed at position i of a file's sample list ahead of their
// use, since no hardware prefetcher can guess a scattered order; -1 (no fam entry) and
// positions past the end ask for nothing.
constexpr uint64 sampleSumsPrefetch = 16;
template <class Sums> inline void prefetchSampleSums(Sums *sums, const std::vector<int> &famInds, uint64 i) {
  if (i < famInds.size() && famInds[i] >= 0) __builtin_prefetch(sums + famInds[i], 1);
}

// The statistics of one sample from its sums; NaN where undefined.
struct SampleQcStats {
  double meanLRR, sdLRR, discordPhased, meanAbsDiffImputed, rImputed;
};
SampleQcStats sampleQcStats(const SampleQc &qc, uint64 n);

// Whether the run writes the sums table too: CHECK_INPUTS_SAMPLE_QC_SUMS=1 (the genome-wide
// workflow merges chromosomes with it); unset, empty or 0 it does not. Any other value ends the
// run with an "ERROR: " line and status 1.
bool sampleQcSumsWanted();

// OUTPUT_PREFIX.sample_qc.txt.gz (the statistics, NA where undefined) and, when asked for,
// OUTPUT_PREFIX.sample_qc_sums.txt.gz (the sums behind them, printed exactly, for merging runs).
void writeSampleQc(const std::string &outPrefix, const IdKeys &IDpairs, const SampleQc &qc, bool withSums);

#endif
