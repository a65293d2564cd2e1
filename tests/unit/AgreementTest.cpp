#include <cmath>
#include <gtest/gtest.h>

#include "Agreement.hpp"

// pairs of (array genotype, other genotype)
static AgreementSums sumsOf(const std::vector<std::pair<int, double>> &xy) {
  AgreementSums s;
  for (const auto &p : xy) s.add(p.first, p.second);
  return s;
}

TEST(Agreement, SumsAndFrequencies) {
  AgreementSums s = sumsOf({{0, 0}, {1, 2}, {2, 1.5}, {2, 2}});
  EXPECT_EQ(s.num, 4);
  EXPECT_EQ(s.sumX, 5);
  EXPECT_EQ(s.sumY, 5.5);
  EXPECT_EQ(s.sumXX, 9);
  EXPECT_EQ(s.sumXY, 9);
  EXPECT_EQ(s.sumYY, 10.25);
  EXPECT_EQ(s.AF(), 5.0 / 8);
  EXPECT_EQ(s.AFother(), 5.5 / 8);
  // (4*9 - 5*5.5)^2 / ((4*9 - 25) * (4*10.25 - 5.5^2))
  EXPECT_DOUBLE_EQ(s.r2(), 8.5 * 8.5 / (11 * 10.75));
}

TEST(Agreement, R2ExactlyPointNineIsNotLow) {
  // 1 x (0,1), 4 x (0,2), 4 x (1,0): (9*0 - 4*9)^2 / ((9*4 - 16) * (9*37 - 81)) = 1296/1440.
  std::vector<std::pair<int, double>> xy = {{0, 1}};
  for (int i = 0; i < 4; i++) xy.push_back({0, 2});
  for (int i = 0; i < 4; i++) xy.push_back({1, 0});
  AgreementSums s = sumsOf(xy);
  EXPECT_EQ(s.r2(), 0.9);
  EXPECT_FALSE(isLowR2(s.r2()));
  EXPECT_TRUE(isLowR2(0.8999));
  // One more discordant sample pulls it below.
  s.add(1, 2);
  EXPECT_LT(s.r2(), 0.9);
  EXPECT_TRUE(isLowR2(s.r2()));
}

TEST(Agreement, UndefinedR2IsNotLow) {
  struct Case {
    const char *what;
    std::vector<std::pair<int, double>> xy;
  } cases[] = {
      {"no samples", {}},
      {"monomorphic array genotype", {{2, 0}, {2, 1}, {2, 2}}},
      {"both monomorphic", {{1, 1}, {1, 1}}},
  };
  for (const Case &c : cases) {
    double r2 = sumsOf(c.xy).r2();
    EXPECT_TRUE(std::isnan(r2) || std::isinf(r2)) << c.what << ": " << r2;
    EXPECT_FALSE(isLowR2(r2)) << c.what;
  }
  EXPECT_TRUE(std::isnan(sumsOf({}).AF()));
  EXPECT_TRUE(std::isnan(sumsOf({}).AFother()));
}

// Both named constructors give, bit for bit, the sums that adding sample by sample gives: the
// pair counts because every sum is a whole number, the exact array sums because the other
// source's sums are still added in sample order. Missing array genotypes (row 3) are left out.
TEST(Agreement, NamedConstructorsMatchAddingSampleBySample) {
  const std::vector<std::pair<int, int>> calls = {{0, 0}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {1, 1}, {0, 1}, {3, 0}};
  uint64 pairs[4][4] = {};
  AgreementSums bySample;
  for (const auto &c : calls) {
    pairs[c.first][c.second]++;
    if (c.first != 3) bySample.add(c.first, c.second);
  }
  const AgreementSums counted = AgreementSums::fromPairCounts(pairs);

  const std::vector<std::pair<int, double>> dosages = {{0, 0.1}, {1, 1.3}, {3, 2.0}, {2, 1.9}, {2, 0.7}};
  uint64 num = 0, sumX = 0, sumXX = 0;
  double sumY = 0, sumXY = 0, sumYY = 0;
  AgreementSums byDosage;
  for (const auto &d : dosages) {
    if (d.first == 3) continue;
    num++, sumX += d.first, sumXX += d.first * d.first;
    sumY += d.second, sumXY += d.first * d.second, sumYY += d.second * d.second;
    byDosage.add(d.first, d.second);
  }
  const AgreementSums exact = AgreementSums::fromExactArraySums(num, sumX, sumXX, sumY, sumXY, sumYY);

  for (const auto &c : {std::make_pair(counted, bySample), std::make_pair(exact, byDosage)}) {
    const AgreementSums &got = c.first, &want = c.second;
    EXPECT_EQ(got.num, want.num);
    EXPECT_EQ(got.sumX, want.sumX);
    EXPECT_EQ(got.sumY, want.sumY);
    EXPECT_EQ(got.sumXX, want.sumXX);
    EXPECT_EQ(got.sumXY, want.sumXY);
    EXPECT_EQ(got.sumYY, want.sumYY);
  }
  EXPECT_EQ(counted.num, 6);
  EXPECT_EQ(exact.num, 4);
}
