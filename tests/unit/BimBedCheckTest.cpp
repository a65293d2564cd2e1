#include <gtest/gtest.h>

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
