#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "SampleQc.hpp"

// A file's 32-bit share of the sums, in the file's sample order, reaches the run's 64-bit sums at
// the right samples and exactly, however many variants go by: the largest steps run it past
// several points where a 32-bit sum would have wrapped.
TEST(FileOrderSums, AddsIntoTheRunsSumsExactlyPastThe32BitRange) {
  SampleQc qc(3);
  SampleQc::sized(qc.imputed, 3)[1].add(1, 255); // from an earlier file
  const std::vector<int> famInds = {2, -1, 1};
  const uint64 variants = 3 * (UINT32_MAX / 510) + 7;
  {
    FileOrderSums<ImputedSumsOf> sums(SampleQc::sized(qc.imputed, 3), famInds);
    for (uint64 v = 0; v < variants; v++) {
      sums.data()[0].add(2, 0);   // the largest difference
      sums.data()[1].add(2, 510); // no fam entry: goes nowhere
      sums.data()[2].add(0, 510);
      sums.data()[2].centred.add(-8192, 8160); // the largest centred steps
      sums.variantDone();
    }
    sums.fold();
  }
  const ImputedSums &s2 = qc.imputed[2], &s1 = qc.imputed[1], &s0 = qc.imputed[0];
  EXPECT_EQ(s2.n, variants);
  EXPECT_EQ(s2.sumAbsDiff255, 510 * variants);
  EXPECT_EQ(s2.centred.sumXY, 0);
  EXPECT_EQ(s1.n, variants + 1);
  EXPECT_EQ(s1.sumAbsDiff255, 510 * variants);
  EXPECT_GT(s1.sumAbsDiff255, (uint64) UINT32_MAX * 3);
  EXPECT_EQ(s1.centred.sumXY, -8192LL * 8160 * (int64_t) variants);
  EXPECT_EQ(s1.centred.sumXX, 8192LL * 8192 * (int64_t) variants);
  EXPECT_EQ(s1.centred.sumYY, 8160LL * 8160 * (int64_t) variants);
  EXPECT_EQ(s0.n, 0u);

  FileOrderSums<PhasedSumsOf> phased(SampleQc::sized(qc.phased, 3), famInds);
  for (int v = 0; v < 5; v++) {
    phased.data()[0].n++;
    phased.data()[0].nDiscord += v % 2;
    phased.variantDone();
  }
  phased.fold();
  EXPECT_EQ(qc.phased[2].n, 5u);
  EXPECT_EQ(qc.phased[2].nDiscord, 2u);
  EXPECT_EQ(qc.phased[0].n + qc.phased[1].n, 0u);
}

// Unrelated samples agree through the frequencies alone when the .bim file's first allele is the
// minor one at half the variants (0.1 and 0.9 in turn): the genotypes of two strangers then
// correlate well across variants. Centred on each variant's cohort mean, they score about 0, and a
// sample against its own genotypes 1.
TEST(CentredSums, UnrelatedSamplesScoreAboutZeroWhateverTheFrequencies) {
  std::mt19937 rng(5);
  const int N = 100, M = 4000;
  std::vector<std::vector<int>> geno(M, std::vector<int>(N));
  for (int m = 0; m < M; m++) {
    std::binomial_distribution<int> copies(2, m % 2 ? 0.9 : 0.1);
    for (int &g : geno[m]) g = copies(rng);
  }
  CentredSums self, stranger;
  double raw[5] = {}; // n, sum x, sum y, sum xy, sum xx (x and y alike here)
  for (int m = 0; m < M; m++) {
    uint64 sum = 0;
    for (int g : geno[m]) sum += g;
    const int64_t mean = roundedMean(sum, N, CENTRED_GENOTYPE_UNIT);
    const int64_t a = CENTRED_GENOTYPE_UNIT * geno[m][0] - mean, b = CENTRED_GENOTYPE_UNIT * geno[m][1] - mean;
    self.add(a, a);
    stranger.add(a, b);
    const double x = geno[m][0], y = geno[m][1];
    raw[0]++, raw[1] += x, raw[2] += y, raw[3] += x * y, raw[4] += x * x;
  }
  const double n = raw[0], rawR = (n * raw[3] - raw[1] * raw[2]) / (n * raw[4] - raw[1] * raw[1]);
  ASSERT_GT(rawR, 0.5) << "the fixture no longer shows what centring is for";
  EXPECT_LT(std::fabs(centredCorrelation(stranger)), 0.1);
  EXPECT_DOUBLE_EQ(centredCorrelation(self), 1.0);
  EXPECT_TRUE(std::isnan(centredCorrelation(CentredSums())));
}

// The rounded mean: halves up, and the exact mean where it is whole.
TEST(CentredSums, MeanRoundedOnceToAWholeUnit) {
  struct Case {
    uint64 sum, num;
    int64_t unit, mean;
  } cases[] = {{3, 2, 4096, 6144}, {1, 3, 4096, 1365}, {2, 3, 4096, 2731}, {1, 8192, 4096, 1}, {1, 16384, 4096, 0},
               {510, 1, 16, 8160}, {0, 5, 16, 0}};
  for (const Case &c : cases) EXPECT_EQ(roundedMean(c.sum, c.num, c.unit), c.mean) << c.sum << "/" << c.num;
}
