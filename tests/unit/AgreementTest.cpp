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
