#include <gtest/gtest.h>

#include "Endian.hpp"

// Lowest byte first, and a top bit set in the last byte stays a large unsigned value.
TEST(Endian, LittleEndianOnAnyMachine) {
  const unsigned char b[] = {0x01, 0x02, 0x03, 0x84, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Endian::le16(b), 0x0201u);
  EXPECT_EQ(Endian::le32(b), 0x84030201u);
  EXPECT_EQ(Endian::le16(b + 2), 0x8403u);
  EXPECT_EQ(Endian::le32(b + 4), 0xFFFFFFFFu);
}

// The stores give the bytes the reads take back, the top byte included.
TEST(Endian, StoresAreTheReadsInverse) {
  unsigned char b[6];
  Endian::storeLe32(b, 0x84030201u);
  Endian::storeLe16(b + 4, 0xFE01u);
  const unsigned char expected[] = {0x01, 0x02, 0x03, 0x84, 0x01, 0xFE};
  for (int i = 0; i < 6; i++) EXPECT_EQ(b[i], expected[i]) << "byte " << i;
  EXPECT_EQ(Endian::le32(b), 0x84030201u);
  EXPECT_EQ(Endian::le16(b + 4), 0xFE01u);
}
