#include <gtest/gtest.h>
#include <unistd.h>

#include "BedFile.hpp"
#include "BedRow.hpp"
#include "Checks.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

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

// The shape of a file: where rows begin and how large the file must be, rows padded to bytes.
TEST(BedRow, ShapeOffsets) {
  struct Case {
    uint64 M, N, rowBytes, row2Offset, fileBytes;
  } cases[] = {{3, 5, 2, 7, 9}, {0, 5, 2, 7, 3}, {7, 0, 0, 3, 3}, {2, 4, 1, 5, 5}, {1000000, 1001, 251, 505, 251000003}};
  for (const Case &c : cases) {
    const BedShape shape{c.M, c.N};
    EXPECT_EQ(shape.rowBytes(), c.rowBytes) << c.N;
    EXPECT_EQ(shape.rowOffset(2), c.row2Offset) << c.N;
    EXPECT_EQ(shape.fileBytes(), c.fileBytes) << c.M << "x" << c.N;
  }
  const uchar good[] = {0x6c, 0x1b, 0x01}, sampleMajor[] = {0x6c, 0x1b, 0x00};
  EXPECT_TRUE(isBedMagic(good));
  EXPECT_FALSE(isBedMagic(sampleMajor));
}

// Three rows of five samples, opened by BedFile::open with its console output swallowed.
static const std::vector<std::vector<int>> THREE_ROWS = {{0, 1, 2, 3, 0}, {2, 2, 2, 2, 1}, {3, 0, 1, 2, 2}};
static void openThreeRows(const TempDir &dir, BedFile &bed) {
  writeFile(dir.file("g.bed"), bedBytes(THREE_ROWS));
  testing::internal::CaptureStdout();
  bed.open(dir.file("g.bed"), 3, 5);
  testing::internal::GetCapturedStdout();
}

TEST(BedFile, ReadRowReachesAnyRowAndKeepsTheShape) {
  TempDir dir;
  const std::vector<std::vector<int>> &geno = THREE_ROWS;
  BedFile bed;
  openThreeRows(dir, bed);
  EXPECT_EQ(bed.variants(), 3u);
  EXPECT_EQ(bed.samples(), 5u);
  EXPECT_EQ(bed.rowBytes(), 2u);
  uchar buf[2];
  for (uint64 m : {2u, 0u, 1u}) {
    bed.readRow(buf, m);
    for (uint64 n = 0; n < 5; n++) EXPECT_EQ(bedGeno(buf, n), geno[m][n]) << m << "," << n;
  }
  // Several rows in one read, and none past the end.
  uchar two[4];
  ASSERT_TRUE(bed.readRows(two, 1, 2));
  for (uint64 n = 0; n < 5; n++) EXPECT_EQ(bedGeno(two + 2, n), geno[2][n]) << n;
  EXPECT_FALSE(bed.readRows(two, 2, 2));
}

// The faults tryOpen tells apart, in the order it meets them: the size, then the magic; a file
// with a fault is not kept.
TEST(BedFile, InspectTellsSizeFromMagic) {
  TempDir dir;
  const std::string good = bedBytes(THREE_ROWS);
  struct Case {
    std::string bytes;
    BedFault fault;
  } cases[] = {{good, BedFault::None},
               {good.substr(0, good.size() - 1), BedFault::Size},
               {good + "x", BedFault::Size},
               {std::string("\x6c\x1b\x00", 3) + good.substr(3), BedFault::Magic},
               {std::string("\x6c", 1), BedFault::Size},
               {std::string("\x00\x1b", 2), BedFault::Size}};
  for (const Case &c : cases) {
    writeFile(dir.file("g.bed"), c.bytes);
    BedFile bed;
    uint64 size = 0;
    EXPECT_EQ(bed.tryOpen(dir.file("g.bed"), BedShape{3, 5}, size), c.fault) << c.bytes.size();
    EXPECT_EQ(size, c.bytes.size());
    if (c.fault == BedFault::None) {
      // Kept, at the first row.
      uchar row[2];
      ASSERT_TRUE(bed.tryNextRow(row));
      for (uint64 n = 0; n < 5; n++) EXPECT_EQ(bedGeno(row, n), THREE_ROWS[0][n]) << n;
    } else {
      EXPECT_EQ(bed.variants(), 0u); // not kept
    }
  }
  BedFile none;
  uint64 size = 7;
  EXPECT_EQ(none.tryOpen(dir.file("absent.bed"), BedShape{3, 5}, size), BedFault::Unopened);
  EXPECT_EQ(size, 0u);
}

// The sequential reader takes the rows in order from where open left the handle, and the
// positioned reader between them neither uses nor moves that position.
TEST(BedFile, NextRowReadsInOrderAroundPositionedReads) {
  TempDir dir;
  const std::vector<std::vector<int>> &geno = THREE_ROWS;
  BedFile bed;
  openThreeRows(dir, bed);
  BedRowBuffer seq(5), pos(5);
  for (uint64 m = 0; m < 3; m++) {
    bed.readRow(pos.data(), 2 - m);
    bed.nextRow(seq.data(), m);
    for (uint64 n = 0; n < 5; n++) {
      EXPECT_EQ(bedGeno(seq.data(), n), geno[m][n]) << m << "," << n;
      EXPECT_EQ(bedGeno(pos.data(), n), geno[2 - m][n]) << m << "," << n;
    }
  }
  EXPECT_FALSE(bed.tryNextRow(seq.data()));
}

// The size check guarantees every row, so only a file cut after it was opened ends a read
// early; both readers then stop instead of using a partly filled row.
TEST(BedFileDeathTest, RowCutShortAfterOpening) {
  TempDir dir;
  const std::string bed = dir.file("g.bed");
  // Rows longer than the stream's buffer, so that the cut is met by a read and not hidden in
  // bytes read ahead before it.
  const uint64 N = 4 * 8192, bytesPerRow = 8192;
  std::vector<std::vector<int>> geno(4, std::vector<int>(N, 1));
  for (bool sequential : {true, false}) {
    writeFile(bed, bedBytes(geno));
    testing::internal::CaptureStdout();
    BedFile f;
    f.open(bed, 4, N);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(truncate(bed.c_str(), 3 + 3 * bytesPerRow + 1), 0); // row 4 keeps one of its bytes
    BedRowBuffer row(N);
    EXPECT_EXIT(
        {
          fflush(stdout);
          dup2(2, 1);
          for (uint64 m = 0; m < 4; m++) {
            if (sequential)
              f.nextRow(row.data(), m);
            else
              f.readRow(row.data(), m);
          }
        },
        testing::ExitedWithCode(1), "^ERROR: bed file ends early: row 4 of 4 cut short\n$")
        << sequential;
  }
}

TEST(BedFile, HeaderOnlyPassesWhenThereAreNoRows) {
  TempDir dir;
  writeFile(dir.file("g.bed"), bedBytes({}));
  for (uint64 M : {0u, 7u}) {
    uint64 N = M ? 0 : 5; // M = 0 with samples, or N = 0 with variants: no row bytes either way
    testing::internal::CaptureStdout();
    BedFile bed;
    bed.open(dir.file("g.bed"), M, N);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(bed.variants(), M);
    EXPECT_EQ(out, "====> Checking bed file: " + dir.file("g.bed") + "\n\nVerified first three bytes and file size\n\n\n");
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
        BedFile bed;
        bed.open(missing, 1, 1);
      },
      testing::ExitedWithCode(1), "^====> Checking bed file: " + missing + "\n\nERROR: unable to open file\n$");
}
