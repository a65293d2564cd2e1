#ifndef INTENSITYQC_HPP
#define INTENSITYQC_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "Types.hpp"

// Per-sample intensity quality, gathered in the LRR/theta pass: call counts, the spread of the
// B-allele frequency (BAF) at heterozygous calls, DNA contamination from the BAF of homozygous
// calls against the allele frequency, and the lag-1 autocorrelation of LRR (waves).
//
// BAF is interpolated between the theta cluster means of the sample's genotyping set at the
// variant: 0 at the class without the .bim file's first allele (A1), 0.5 at heterozygotes, 1 at
// two copies of A1, whichever way round theta puts them. A1 is the allele the .bed counts, so the
// allele frequency p from the calls needs no flipping. No BAF where a class has fewer than
// MIN_CLASS_CALLS calls with both intensities or the class means are not strictly in order.
//
// Every sum is an integer: BAF and p in 65536ths, LRR in 4096ths, rounded per value. So the sums
// do not depend on the order the values come in, and the sums of several runs (chromosomes) add up
// to exactly those of one run; the statistics follow from them alone.

namespace IntensityQcUnits {
  constexpr double BAF = 65536;    // BAF and p
  constexpr double LRR = 4096;     // LRR
  constexpr double LRR_LIMIT = 8;  // |LRR| beyond this counts as 8 in the autocorrelation
  constexpr double Y_LOW = -1, Y_HIGH = 2; // the homozygous BAF of the regression is kept within
  constexpr int64_t MIN_CLASS_CALLS = 5;
  constexpr double P_LOW = 0.1, P_HIGH = 0.9; // informative allele frequencies for contamination
  constexpr uint64 MIN_CONTAMINATION_CALLS = 500; // fewer informative homozygous calls: NA
}

struct IntensitySums {
  uint64 nCalled = 0, nHet = 0;                          // array calls and heterozygous ones
  uint64 nHetBaf = 0;                                    // heterozygous calls with a BAF
  int64_t sumHetBaf = 0, sumSqHetBaf = 0;                // BAF (clamped to [0, 1])
  uint64 nHomBaf = 0;                                    // homozygous calls, p in [0.1, 0.9], with a BAF
  int64_t sumX = 0, sumSqX = 0, sumY = 0, sumXY = 0;     // x: other allele's frequency, y: its BAF share
  uint64 nLrrPairs = 0;                                  // LRR of neighbouring variants, a then b
  int64_t sumA = 0, sumB = 0, sumSqA = 0, sumSqB = 0, sumAB = 0;
  int64_t sumExpHet = 0; // 2p(1 - p) over the sample's calls: the heterozygous calls expected
  int64_t sumSqY = 0;    // y squared: with the other sums, the standard error of the slope

  void addAll(const IntensitySums &o);
  // The column names and values of the sums table, in order.
  static constexpr int NUM_COLUMNS = 18;
  static const char *const COLUMNS[NUM_COLUMNS];
  void values(int64_t out[NUM_COLUMNS]) const;
};

// NaN where undefined.
struct IntensityQcStats {
  double sdBafHet, contamination, lrrAutocorr;
  double expHet; // heterozygous calls expected from the cohort's allele frequencies
};
IntensityQcStats intensityQcStats(const IntensitySums &s);

// The pass's share: per variant, the genotyping sets' theta clusters, then the variant's samples.
class IntensityQc {
public:
  explicit IntensityQc(uint64 N)
      : N(N), cols((size_t) (IntensitySums::NUM_COLUMNS - NUM_COUNTS) * N), counts((size_t) NUM_COUNTS * N), prevLrr(N, NO_LRR),
        bafs(N), withBafs(N) {}

  // The variants that start a chromosome after the first (from the .bim file's first column):
  // neighbouring variants pair up only within a chromosome.
  void setChromosomeStarts(std::vector<uint64> starts) { chromosomeStarts = std::move(starts); }

  // The BAF of theta between one set's cluster means, not clamped; valid false: no BAF.
  struct SetBaf {
    bool valid = false;
    double m1 = 0, k0 = 0, c0 = 0, k1 = 0, c1 = 0;
    double operator()(double theta) const {
      const bool low = (theta - m1) * k0 < 0;
      return (low ? k0 : k1) * theta + (low ? c0 : c1);
    }
  };
  static SetBaf setBaf(const int64_t num[3], const double sumTheta[3]);

  // Before each variant: the number of calls and sum of theta of each class g of set s.
  void setClusters(size_t s, const int64_t num[3], const double sumTheta[3]);
  // Variant m, after setClusters for every set.
  void addVariant(uint64 m, const double *lrr, const double *theta, const uchar *genos,
                  const std::vector<int> &famIndToSet);

  // addVariant in two steps, for a pass that spreads the samples over threads: the variant's
  // share that holds for all its samples, taken in variant order after setClusters for every
  // set; then the samples [lo, hi) of it, for each range in variant order (ranges apart may
  // run at once: every sum is the sample's own).
  struct VariantPlan {
    bool chromosomeStart = false;
    bool informative = false;
    int32_t x0 = 0, x2 = 0, expHet = 0;
    std::vector<SetBaf> sets;
  };
  void planVariant(uint64 m, VariantPlan &plan);
  void addSamples(const VariantPlan &plan, uint64 lo, uint64 hi, const double *lrr, const double *theta,
                  const uchar *genos, const std::vector<int> &famIndToSet);

  // After the pass: the statistics, and the sums only if keepSums (the sums table wants them).
  // Without them 48 bytes a sample stay for the checks that follow, not 140.
  void finish(bool keepSums);
  struct Result {
    uint64 nCalled, nHet;
    IntensityQcStats stats;
  };
  const std::vector<Result> &results() const { return done; }

  // Sample n's sums (by fam index); after finish only if it kept them.
  IntensitySums sumsOf(uint64 n) const;


private:
  static constexpr int32_t NO_LRR = INT32_MIN;
  uint64 N;
  // One column of N sums after another, in the order of IntensitySums::COLUMNS: the loop over the
  // samples then runs along contiguous arrays and the compiler can vectorise it.
  std::vector<int64_t> cols; // the sums of the columns that are not counts
  int64_t *col(int c) { return cols.data() + (size_t) SLOT[c] * N; }
  // The five counts (at most one a variant) in 32 bits: 20 bytes a sample less at the peak of
  // a biobank-sized run. One run never has 2^32 variants (addVariant refuses them).
  static constexpr int NUM_COUNTS = 5;
  static constexpr bool IS_COUNT[] = {1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  static constexpr int SLOT[] = {0, 1, 2, 0, 1, 3, 2, 3, 4, 5, 4, 6, 7, 8, 9, 10, 11, 12}; // in counts or cols
  static_assert(sizeof IS_COUNT == IntensitySums::NUM_COLUMNS && sizeof SLOT / sizeof SLOT[0] == sizeof IS_COUNT,
                "a count flag and a slot for every column");
  std::vector<uint32_t> counts;
  uint32_t *count(int c) { return counts.data() + (size_t) SLOT[c] * N; }
  std::vector<int32_t> prevLrr; // the sample's LRR at the previous variant, NO_LRR if missing
  std::vector<uint64> chromosomeStarts; // variants that start a chromosome after the first
  size_t nextStart = 0;
  std::vector<SetBaf> sets;
  int64_t calls = 0, copiesA1 = 0; // this variant's calls with a BAF cluster, for p
  std::vector<double> bafs;        // this variant's BAF by sample, not clamped
  std::vector<int32_t> withBafs;   // -1 where the sample has a call and a BAF, else 0
  std::vector<Result> done;
};

#endif
