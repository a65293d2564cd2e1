#include <gtest/gtest.h>
#include <unistd.h>

#include "BedRow.hpp"
#include "Checks.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;

TEST(BedRow, BytesPerRow) {
  struct Case {
    uint64 N, bytes;
  } cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3}, {500000, 125000}};
  for (const Case &c : cases) EXPECT_EQ(bedBytesPerRow(c.N), c.bytes) << c.N;
}

TEST(BedRow, DecodesLowestBitPairFirst) {
  const uchar row[] = {0xE4};
  EXPECT_EQ(bedGeno(row, 0), 2);
  EXPECT_EQ(bedGeno(row, 1), 3);
  EXPECT_EQ(bedGeno(row, 2), 1);
  EXPECT_EQ(bedGeno(row, 3), 0);
  // With N = 5 the fifth sample is the low pair of byte 2; the other bits are padding.
  const uchar row5[] = {0x00, 0xFE};
  EXPECT_EQ(bedGeno(row5, 4), 1);
}

TEST(BedRow, WriterAndDecoderAgree) {
  std::vector<int> genos = {0, 1, 2, 3, 2, 1, 0};
  std::string row = bedRow(genos);
  ASSERT_EQ(row.size(), 2u);
  for (size_t n = 0; n < genos.size(); n++) EXPECT_EQ(bedGeno((const uchar *) row.data(), n), genos[n]) << n;
}

// The whole-row decoder gives what the per-sample one gives, for every byte value.
TEST(BedRow, RowDecoderMatchesPerSample) {
  std::vector<uchar> row(256);
  for (int b = 0; b < 256; b++) row[b] = (uchar) (b * 37 + 11);
  for (uint64 N : {1, 4, 5, 1023, 1024}) {
    std::vector<uchar> genos(4 * bedBytesPerRow(N));
    bedRowGenos(row.data(), N, genos.data());
    for (uint64 n = 0; n < N; n++) ASSERT_EQ(genos[n], bedGeno(row.data(), n)) << N << " " << n;
  }
}

// Listed samples read their own genotype; a sample without a fam entry reads as missing.
TEST(BedRow, ListedGenosFollowTheList) {
  const std::string row = bedRow({0, 1, 2, 0, 1});
  ListedGenos listed({4, -1, 0, 2, 2}, 5);
  listed.decode((const uchar *) row.data());
  const int want[] = {1, 3, 0, 2, 2};
  for (uint64 i = 0; i < 5; i++) EXPECT_EQ(listed[i], want[i]) << i;
}

TEST(BedFile, ReadBedLineSeeksToAnyRowAndOpenLeavesFirstRow) {
  TempDir dir;
  std::vector<std::vector<int>> geno = {{0, 1, 2, 3, 0}, {2, 2, 2, 2, 1}, {3, 0, 1, 2, 2}};
  writeFile(dir.file("g.bed"), bedBytes(geno));
  testing::internal::CaptureStdout();
  FILE *f = openCheckBed(dir.file("g.bed"), 3, 5);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ftell(f), 3);
  uchar buf[2];
  for (uint64 m : {2u, 0u, 1u}) {
    readBedLine(buf, f, 3, 5, m);
    for (uint64 n = 0; n < 5; n++) EXPECT_EQ(bedGeno(buf, n), geno[m][n]) << m << "," << n;
  }
  fclose(f);
}

TEST(Bim, FillsContainersWithPlainDecimalKeys) {
  TempDir dir;
  // Leading zeros and a plus sign are not part of the key; allele case is kept.
  writeFile(dir.file("g.bim"), "1 rs1 0.000001 000123 A G\n1 rs2 0.000001 +123 a G\n2 rs3 0.5 50000000 G A\n");
  std::vector<std::string> snpStrs;
  std::map<std::string, int> snpStrToBimInd, posA1A2ToBimInd;
  testing::internal::CaptureStdout();
  checkBim(snpStrs, snpStrToBimInd, posA1A2ToBimInd, dir.file("g.bim"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(snpStrs, (std::vector<std::string>{"rs1", "rs2", "rs3"}));
  EXPECT_EQ(snpStrToBimInd, (std::map<std::string, int>{{"rs1", 0}, {"rs2", 1}, {"rs3", 2}}));
  EXPECT_EQ(posA1A2ToBimInd, (std::map<std::string, int>{{"123_A_G", 0}, {"123_a_G", 1}, {"50000000_G_A", 2}}));
  EXPECT_EQ(out, "====> Checking bim file: " + dir.file("g.bim") +
                     "\n\nRead data for 3 variants\n"
                     "WARNING: 1 duplicate positions -- multiallelic variants not recommended for analysis\n\n\n");
}

TEST(BedFile, HeaderOnlyPassesWhenThereAreNoRows) {
  TempDir dir;
  writeFile(dir.file("g.bed"), bedBytes({}));
  for (uint64 M : {0u, 7u}) {
    uint64 N = M ? 0 : 5; // M = 0 with samples, or N = 0 with variants: no row bytes either way
    testing::internal::CaptureStdout();
    FILE *f = openCheckBed(dir.file("g.bed"), M, N);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ftell(f), 3) << M;
    EXPECT_EQ(out, "====> Checking bed file: " + dir.file("g.bed") + "\n\nVerified first three bytes and file size\n\n\n");
    fclose(f);
  }
}

TEST(BedFileDeathTest, MissingFile) {
  TempDir dir;
  const std::string missing = dir.file("none.bed");
  // The check reports on standard output; send it where the death test looks.
  EXPECT_EXIT(
      {
        fflush(stdout);
        dup2(2, 1);
        openCheckBed(missing, 1, 1);
      },
      testing::ExitedWithCode(1), "^====> Checking bed file: " + missing + "\n\nERROR: unable to open file\n$");
}
