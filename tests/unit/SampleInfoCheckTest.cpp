/*
 * Runs checkSampleInfo on small sample info files written to a temporary directory and compares
 * what it stores and prints. Each test goes through readSampleInfo, which gives the check a fresh
 * CohortContext, captures its standard output and copies the results into a plain SampleInfo. The
 * tests share only the ROWS text, so no state passes from one to the next.
 */
#include <gtest/gtest.h>

#include "Checks.hpp"
#include "IndexContents.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

namespace {

  struct SampleInfo {
    std::vector<std::string> IDpairs, genotypingSetNames;
    // As std::map sorts by key, comparing these copies tests which sample index each ID got, not
    // the order of the entries; IDpairs holds the keys as a list, where order counts.
    std::map<std::string, int> IDpairToFamInd, IDimpToFamInd;
    std::vector<int> famIndToGenotypingSet;
    std::string out;
  };

  SampleInfo readSampleInfo(const std::string &file) {
    SampleInfo s;
    CohortContext c(file + ".out");
    // Capture has to start before the check and end straight after it, or its report would go to
    // the test's own output and s.out would miss it.
    testing::internal::CaptureStdout();
    checkSampleInfo(c, file.c_str());
    s.out = testing::internal::GetCapturedStdout();
    s.IDpairs = keysOf(c.IDpairToFamInd);
    s.IDpairToFamInd = contentsOf(c.IDpairToFamInd);
    s.IDimpToFamInd = contentsOf(c.IDimpToFamInd);
    s.genotypingSetNames = c.genotypingSetNames;
    s.famIndToGenotypingSet = c.famIndToGenotypingSet;
    return s;
  }

  // The middle row differs from its neighbours in imputed ID, set and ancestry flag, so a swapped
  // or skipped row changes the expected results.
  const std::string ROWS = "F1 I1 NA B 1\nF1 I2 X A 0\nF2 I1 NA B 1\n";

}

TEST(SampleInfo, FillsContainersInFileOrder) {
  TempDir dir;
  writeFile(dir.file("info.txt"), "ID_1 ID_2 ID_imp genotypingSet inUniformAncestrySet\n" + ROWS);
  SampleInfo s = readSampleInfo(dir.file("info.txt"));
  EXPECT_EQ(s.IDpairs, (std::vector<std::string>{"F1\tI1", "F1\tI2", "F2\tI1"}));
  EXPECT_EQ(s.IDpairToFamInd, (std::map<std::string, int>{{"F1\tI1", 0}, {"F1\tI2", 1}, {"F2\tI1", 2}}));
  // "NA" repeats freely and keeps the last of its samples.
  EXPECT_EQ(s.IDimpToFamInd, (std::map<std::string, int>{{"NA", 2}, {"X", 1}}));
  // Sets in order of first appearance: B, A.
  EXPECT_EQ(s.genotypingSetNames, (std::vector<std::string>{"B", "A"}));
  // Each sample's entry is an index into genotypingSetNames: the rows name B, A, B, and B came
  // first, hence 0, 1, 0.
  EXPECT_EQ(s.famIndToGenotypingSet, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(s.out, "====> Checking sample info file: " + dir.file("info.txt") +
                       "\n\n"
                       "Read sample info for 3 samples\n"
                       "Read 2 genotyping sets:\n"
                       "  B (N = 2)\n"
                       "  A (N = 1)\n"
                       "Read 2 / 3 samples in uniform ancestry set\n\n\n");
}

TEST(SampleInfo, HeaderAndLineLayoutsAccepted) {
  struct Case {
    std::string what, header, rows;
  } cases[] = {
      {"tabs", "ID_1\tID_2\tID_imp\tgenotypingSet\tinUniformAncestrySet\n", ROWS},
      {"several blanks", "ID_1   ID_2  ID_imp \t genotypingSet    inUniformAncestrySet\n", ROWS},
      {"leading and trailing whitespace", "  ID_1 ID_2 ID_imp genotypingSet inUniformAncestrySet \t\n", ROWS},
      {"carriage returns", "ID_1 ID_2 ID_imp genotypingSet inUniformAncestrySet\r\n",
       "F1 I1 NA B 1\r\nF1 I2 X A 0\r\nF2 I1 NA B 1\r\n"},
      {"no final newline", "ID_1 ID_2 ID_imp genotypingSet inUniformAncestrySet\n",
       ROWS.substr(0, ROWS.size() - 1)},
  };
  TempDir dir;
  for (const Case &c : cases) {
    // Every round overwrites the same file, and c.what in the failure message tells which layout
    // broke.
    writeFile(dir.file("info.txt"), c.header + c.rows);
    SampleInfo s = readSampleInfo(dir.file("info.txt"));
    EXPECT_EQ(s.IDpairs, (std::vector<std::string>{"F1\tI1", "F1\tI2", "F2\tI1"})) << c.what;
    EXPECT_EQ(s.famIndToGenotypingSet, (std::vector<int>{0, 1, 0})) << c.what;
  }
}

TEST(SampleInfo, ReadsGzipByName) {
  TempDir dir;
  writeText(dir.file("info.txt.gz"), "ID_1 ID_2 ID_imp genotypingSet inUniformAncestrySet\n" + ROWS);
  EXPECT_EQ(readSampleInfo(dir.file("info.txt.gz")).IDpairs.size(), 3u);
}

TEST(SampleInfo, HeaderOnlyGivesEmptyContainers) {
  TempDir dir;
  writeFile(dir.file("info.txt"), "ID_1 ID_2 ID_imp genotypingSet inUniformAncestrySet\n");
  SampleInfo s = readSampleInfo(dir.file("info.txt"));
  EXPECT_TRUE(s.IDpairs.empty());
  EXPECT_TRUE(s.IDpairToFamInd.empty());
  EXPECT_TRUE(s.IDimpToFamInd.empty());
  EXPECT_TRUE(s.genotypingSetNames.empty());
  EXPECT_TRUE(s.famIndToGenotypingSet.empty());
  // With no rows the set list is just its heading, and the ancestry line prints 0 / 0 as two
  // counts.
  EXPECT_EQ(s.out, "====> Checking sample info file: " + dir.file("info.txt") +
                       "\n\n"
                       "Read sample info for 0 samples\n"
                       "Read 0 genotyping sets:\n"
                       "Read 0 / 0 samples in uniform ancestry set\n\n\n");
}
