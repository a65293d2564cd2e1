#include <gtest/gtest.h>

#include <vector>

#include "SampleQc.hpp"

// A file's 32-bit share of the sums, in the file's sample order, reaches the run's 64-bit sums at
// the right samples and exactly, however many variants go by: the largest steps run it past
// several points where a 32-bit sum would have wrapped.
TEST(FileOrderSums, AddsIntoTheRunsSumsExactlyPastThe32BitRange) {
  SampleQc qc(3);
  SampleQc::sized(qc.imputed, 3)[1].add(1, 255); // from an earlier file
  const std::vector<int> famInds = {2, -1, 1};
  const uint64 variants = 3 * (UINT32_MAX / (510 * 510)) + 7;
  {
    FileOrderSums<ImputedSumsOf> sums(SampleQc::sized(qc.imputed, 3), famInds);
    for (uint64 v = 0; v < variants; v++) {
      sums.data()[0].add(2, 0);   // the largest difference
      sums.data()[1].add(2, 510); // no fam entry: goes nowhere
      sums.data()[2].add(0, 510); // the largest dosage square
      sums.variantDone();
    }
    sums.fold();
  }
  const ImputedSums &s2 = qc.imputed[2], &s1 = qc.imputed[1], &s0 = qc.imputed[0];
  EXPECT_EQ(s2.n, variants);
  EXPECT_EQ(s2.sumAbsDiff255, 510 * variants);
  EXPECT_EQ(s2.sumArray, 2 * variants);
  EXPECT_EQ(s2.sumSqArray, 4 * variants);
  EXPECT_EQ(s2.sumDosage255, 0u);
  EXPECT_EQ(s1.n, variants + 1);
  EXPECT_EQ(s1.sumAbsDiff255, 510 * variants);
  EXPECT_EQ(s1.sumArray, 1u);
  EXPECT_EQ(s1.sumDosage255, 510 * variants + 255);
  EXPECT_EQ(s1.sumArrayDosage255, 255u);
  EXPECT_EQ(s1.sumSqDosage255, 510 * 510 * variants + 255 * 255);
  EXPECT_GT(s1.sumSqDosage255, (uint64) UINT32_MAX * 3);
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
