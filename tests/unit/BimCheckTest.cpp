/*
 * Runs checkBim on a three-row bim file and compares the containers it fills in a CohortContext,
 * and its console report, with the expected contents.
 */
#include <gtest/gtest.h>

#include "Checks.hpp"
#include "IndexContents.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

TEST(Bim, FillsContainersWithPlainDecimalKeys) {
  TempDir dir;
  // Leading zeros and a plus sign are not part of the key; allele case is kept.
  writeFile(dir.file("g.bim"), "1 rs1 0.000001 000123 A G\n1 rs2 0.000001 +123 a G\n2 rs3 0.5 50000000 G A\n");
  CohortContext c(dir.file("out"));
  testing::internal::CaptureStdout();
  checkBim(c, dir.file("g.bim"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(c.snpStrs, (std::vector<std::string>{"rs1", "rs2", "rs3"}));
  EXPECT_EQ(contentsOf(c.snpStrToBimInd), (std::map<std::string, int>{{"rs1", 0}, {"rs2", 1}, {"rs3", 2}}));
  EXPECT_EQ(contentsOf(c.posA1A2ToBimInd), (std::map<std::string, int>{{"123_A_G", 0}, {"123_a_G", 1}, {"50000000_G_A", 2}}));
  // Rows 1 and 2 share chromosome 1 and position 123, so one duplicate is reported, although A_G
  // and a_G give them separate keys in the map above.
  EXPECT_EQ(out, "====> Checking bim file: " + dir.file("g.bim") +
                     "\n\nRead data for 3 variants\n"
                     "WARNING: 1 duplicate positions -- multiallelic variants not recommended for analysis\n\n\n");
}
