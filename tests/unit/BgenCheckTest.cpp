#include <gtest/gtest.h>

#include <unistd.h>

#include "Checks.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

// The driver probes every file first, so only a direct call can meet a BGEN file that will not open.
TEST(BgenCheckDeathTest, UnopenableFileIsHardStop) {
  TempDir dir;
  writeText(dir.file("x.sample"), sampleFileText({}));
  const std::string bgen = dir.file("x.bgen");
  std::vector<int> bimSnpFound;
  FileUtils::AutoGzOfstream foutImputedStats;
  CohortContext none(dir.file("out")); // no samples, no variants, no .bed handle
  EXPECT_EXIT(
      {
        dup2(2, 1); // the message goes to standard output; death tests see standard error
        checkBgenSample(none, bimSnpFound, foutImputedStats, bgen.c_str());
      },
      testing::ExitedWithCode(2),
      "ERROR: required condition failed: finBgen != NULL \\(bgen file .*/x\\.bgen: cannot open for reading\\)");
}
