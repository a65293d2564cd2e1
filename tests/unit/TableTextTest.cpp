#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "TableText.hpp"

// What a default-formatted stream writes, which the tables have always contained.
template <class T> static std::string streamed(T x) {
  std::ostringstream os;
  os << x;
  return os.str();
}

TEST(TableText, DoublesAsTheDefaultStream) {
  std::vector<double> values = {0.0, -0.0, NAN, -NAN, INFINITY, -INFINITY, 1e-5, 1e-4, 0.0001234565, 999999.5,
                                9999995, 1e16, 5e-324, std::numeric_limits<double>::max(), 0.5, 2.5e-5, 1.0 / 3,
                                -2.0 / 3, 123456, 1234567, 0.1 + 0.2};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 300000; i++) {
    uint64_t bits = rng();
    double d;
    memcpy(&d, &bits, sizeof d);
    values.push_back(d); // any bit pattern, NaNs of either sign included
    values.push_back((double) (rng() % 2000001) / (double) (1 + rng() % 100000)); // like fractions and means
    values.push_back(-(double) (rng() % 1000) / 997);
  }
  // Where six digits are hardest to get right: exact ties at the seventh digit, the doubles on
  // either side of them and of every power of ten, and values that round up to the next power.
  for (int k = -20; k <= 30; k++) {
    const double p = std::pow(10.0, k);
    for (double d : {p, 0.9999995 * p, 9.999995 * p, 1.0000005 * p, 1.234565 * p, 1.234575 * p})
      for (double v : {d, std::nextafter(d, 0.0), std::nextafter(d, INFINITY)}) {
        values.push_back(v);
        values.push_back(-v);
      }
  }
  for (int i = 0; i < 200000; i++) {
    values.push_back((double) (rng() % 10000000) + 0.5);                        // ties above 1e5
    values.push_back((double) (rng() % 20000000) / 1024);                       // dyadic, many ties
    values.push_back((double) (rng() % 511) / 255);                             // dosages
    values.push_back(std::ldexp((double) (rng() % (1u << 30)), (int) (rng() % 140) - 100));
    values.push_back(1 - (double) (rng() % 1000000) * 1e-12);                   // near 1
  }
  for (double d : values) {
    std::string row;
    TableText::appendDouble(row, d);
    ASSERT_EQ(row, streamed(d)) << std::hexfloat << d;
  }
}

TEST(TableText, IntegersAsTheDefaultStream) {
  std::string row, want;
  for (int x : {0, 7, -7, 10, 2147483647, -2147483647 - 1}) {
    TableText::appendInt(row, x);
    want += streamed(x);
  }
  TableText::appendInt(row, std::numeric_limits<uint64_t>::max());
  want += streamed(std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(row, want);
}
