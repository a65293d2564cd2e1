/*
 * Runs checkFam on small fam files in a temporary directory and compares its printed report, or
 * its exit, with the expected text. Passing cases go through captureFam; the missing file needs a
 * death test because checkFam ends the process.
 */
#include <gtest/gtest.h>

#include "Checks.hpp"
#include "IndexContents.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

static std::string captureFam(const std::string &file, const std::vector<std::string> &IDpairs) {
  testing::internal::CaptureStdout();
  const IdIndex index = positionsOf(IDpairs);
  checkFam(file, IdKeys(index));
  return testing::internal::GetCapturedStdout();
}

TEST(Fam, MixedSeparatorsAndAnyTrailingColumns) {
  TempDir dir;
  // Leading blanks, doubled tabs, a carriage return and a missing final newline must still yield
  // the first two fields joined by one tab.
  writeFile(dir.file("g.fam"), "F1\tI1 x y z w\n  F1 I2\t\t0 0 0 -9 \r\nF2 I1 a b c d");
  EXPECT_EQ(captureFam(dir.file("g.fam"), {"F1\tI1", "F1\tI2", "F2\tI1"}),
            "====> Checking fam file: " + dir.file("g.fam") +
                "\n\nVerified that fam file contains same IDs as sample info file\n\n\n");
}

TEST(Fam, EmptyFileMatchesEmptySampleList) {
  TempDir dir;
  writeFile(dir.file("g.fam"), "");
  EXPECT_EQ(captureFam(dir.file("g.fam"), {}),
            "====> Checking fam file: " + dir.file("g.fam") +
                "\n\nVerified that fam file contains same IDs as sample info file\n\n\n");
}

TEST(FamDeathTest, MissingFileIsReportedByTheLineCount) {
  TempDir dir;
  const std::string missing = dir.file("none.fam");
  const IdIndex index = positionsOf({"F1\tI1"});
  // Death tests match standard error, so the anchors admit no other text there.
  EXPECT_EXIT(checkFam(missing, IdKeys(index)), testing::ExitedWithCode(1), "^ERROR: Unable to open file: " + missing + "\n$");
}
