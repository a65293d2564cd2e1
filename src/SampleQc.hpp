#ifndef SAMPLEQC_HPP
#define SAMPLEQC_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "Indexes.hpp"
#include "IntensityQc.hpp"
#include "Types.hpp"

// Per-sample quality over the whole run, gathered by the checks in the loops that already visit
// every (sample, variant) pair, and written once at the end: LRR spread (noisy arrays) and the
// agreement of each sample's array genotypes with its phased and imputed genotypes (swapped or
// mislabelled samples). Indexed by fam index; one thread updates them.
//
// Everything but the LRR sums is an integer, so the statistics do not depend on the order the
// values come in and sums from several runs (chromosomes) add up to exactly the sums of one run.
// Imputed dosages are kept in 255ths: with 8-bit probabilities a dosage is k / 255 for a whole k.
//
// One record per sample and source, in two widths: 64-bit for the run's sums (by fam index), and
// 32-bit for a file's share of them (see FileOrderSums).
struct LrrSums {
  uint64 n = 0;
  double sum = 0, sumSq = 0;
};

// A sample's agreement with the other source taken across variants with each variant centred on
// its cohort mean (x = g - 2p, y = h - 2q), so that an unrelated sample scores about 0 whatever the
// frequencies and however the files code the alleles: without centring two strangers agree through
// the frequencies alone. x and y are whole numbers (the means rounded once per variant, see
// roundedMean): the sums are exact, in any order, and add over runs. Signed and 64-bit in both
// widths; a step is at most 2^26, so no count of variants a file can hold takes them past 2^63.
struct CentredSums {
  int64_t sumXY = 0, sumXX = 0, sumYY = 0;
  void add(int64_t x, int64_t y) {
    sumXY += x * y;
    sumXX += x * x;
    sumYY += y * y;
  }
  void addAll(const CentredSums &o) {
    sumXY += o.sumXY;
    sumXX += o.sumXX;
    sumYY += o.sumYY;
  }
};

// Units of the centred values: array and phased genotypes in 4096ths of a copy, dosages (k / 255)
// in 16ths of k (4080ths of a copy). A centred value is at most 2^13 either way.
inline constexpr int64_t CENTRED_GENOTYPE_UNIT = 4096, CENTRED_DOSAGE255_UNIT = 16;

// The variant's mean of unit * value, rounded to a whole number (halves up): sum is the variant's
// sum of the values over its num (> 0) compared samples. A value centred is unit * value - this.
inline int64_t roundedMean(uint64 sum, uint64 num, int64_t unit) {
  return (int64_t) ((2 * (uint64) unit * sum + num) / (2 * num));
}

template <class Int> struct PhasedSumsOf {
  Int n = 0, nDiscord = 0;
  CentredSums centred; // genotypes in CENTRED_GENOTYPE_UNIT
  static constexpr uint64 largestStep = 1; // the most a sum of width Int grows by per variant

  template <class Other> void addAll(const PhasedSumsOf<Other> &o) {
    n += o.n;
    nDiscord += o.nDiscord;
    centred.addAll(o.centred);
  }
};
using PhasedSums = PhasedSumsOf<uint64>;

template <class Int> struct ImputedSumsOf {
  Int n = 0, sumAbsDiff255 = 0; // sum of |255 * array - k|
  CentredSums centred;          // array in CENTRED_GENOTYPE_UNIT, dosage in CENTRED_DOSAGE255_UNIT
  static constexpr uint64 largestStep = 510;

  // An array genotype g (0, 1 or 2) against an imputed dosage of k / 255 (0 <= k <= 510); the
  // centred pair is added apart (addCentred), once the variant's means are known.
  void add(int g, int k) {
    const int diff = 255 * g - k;
    n++;
    sumAbsDiff255 += (Int) (diff < 0 ? -diff : diff);
  }
  template <class Other> void addAll(const ImputedSumsOf<Other> &o) {
    n += o.n;
    sumAbsDiff255 += o.sumAbsDiff255;
    centred.addAll(o.centred);
  }
};
using ImputedSums = ImputedSumsOf<uint64>;

struct SampleQc {
  std::vector<LrrSums> lrr;
  std::vector<PhasedSums> phased;
  std::vector<ImputedSums> imputed;
  IntensityQc intensity; // BAF, contamination and waves, from the LRR/theta pass
  std::string phasedAlleles; // the phased_alleles table's rows, from the phased check

  // The phased and imputed sums are sized by their checks (sized()), when they start: by then the
  // intensity check has given back more memory than they take, and it is used again instead of
  // fresh pages (at biobank size a fault each, zeroed by the system).
  explicit SampleQc(uint64 N) : lrr(N), intensity(N) {}
  template <class Sums> static std::vector<Sums> &sized(std::vector<Sums> &sums, uint64 N) {
    sums.resize(N);
    return sums;
  }
};

// A file's share of the run's per-sample sums, kept in the file's own sample order: the samples
// of a phased or BGEN file come in their own order, and an update at a scattered sample for every
// sample and variant would wait on memory each time, while here the loop over a variant's samples
// walks memory in sequence. 32-bit, so half the size; added into the run's sums (by fam index)
// before a sum could overflow, and when the file is done.
template <template <class> class Sums> class FileOrderSums {
public:
  FileOrderSums(std::vector<Sums<uint64>> &runSums, const std::vector<int> &famInds)
      : sums(famInds.size()), runSums(runSums), famInds(famInds) {}
  Sums<uint32_t> *data() { return sums.data(); }
  // After each variant's loop.
  void variantDone() {
    if (++variants == variantsPerFold) fold();
  }
  // Adds what is here into the run's sums and starts again from zero.
  void fold() {
    for (size_t i = 0; i < sums.size(); i++) {
      if (famInds[i] >= 0) runSums[famInds[i]].addAll(sums[i]);
      sums[i] = Sums<uint32_t>();
    }
    variants = 0;
  }

private:
  static constexpr uint64 variantsPerFold = UINT32_MAX / Sums<uint32_t>::largestStep;
  std::vector<Sums<uint32_t>> sums;
  std::vector<Sums<uint64>> &runSums;
  const std::vector<int> &famInds;
  uint64 variants = 0;
};

// The statistics of one sample from its sums; NaN where undefined.
struct SampleQcStats {
  double meanLRR, sdLRR, discordPhased, rPhased, meanAbsDiffImputed, rImputed;
};
// The centred correlation of a sample's sums; NaN when either side has no spread.
double centredCorrelation(const CentredSums &s);
SampleQcStats sampleQcStats(const SampleQc &qc, uint64 n);

struct CohortContext;
// OUTPUT_PREFIX.sample_qc.txt.gz (the statistics, NA where undefined) and, when asked for,
// OUTPUT_PREFIX.sample_qc_sums.txt.gz (the sums behind them, printed exactly, for merging runs);
// then OUTPUT_PREFIX.phased_alleles.txt.gz.
void writeSampleQc(const CohortContext &c, bool withSums);

#endif
