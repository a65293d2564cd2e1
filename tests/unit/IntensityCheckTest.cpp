#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Helpers.hpp"
#include "IntensityCheck.hpp"

static bool parse(const std::string &tok, double &x) { return parseIntensity(tok.data(), tok.data() + tok.size(), x); }

// The converter must agree with "%lf" on every token (plus "NA"), whichever path decides it.
TEST(IntensityEntry, AgreesWithScanfOnTrickyTokens) {
  const char *tokens[] = {
      // plain decimals (fast path)
      "0", "-0", "0.25", "-1.5", ".5", "5.", "1e5", "1E-5", "-2.5e+3", "0.1", "0.30000000000000004", "00012",
      "123456789012345678901234567890", "1.7976931348623157e308", "2.2250738585072014e-308", "4.9e-324",
      "1e-310",
      // a sign "+" that from_chars rejects
      "+1", "+.5", "+0", "+inf", "+nan", "+", "+-1", "-+1",
      // hex floats
      "0x1p-2", "0X1.8P1", "-0x10", "0x", "0xg", "0x.p1", "0x1p", "0x1.", "0x1p99999",
      // overflow and underflow
      "1e400", "-1e400", "1e-400", "-1e-400", "2e-324", "1.7976931348623159e308", "1e99999999999",
      // infinities and NaNs in any case, whole and partial
      "inf", "INF", "Inf", "-inf", "infinity", "Infinity", "-iNfInItY", "infinit", "infx", "in", "i",
      "nan", "NaN", "NAN", "-nan", "nan(123)", "nan(a_b1)", "nan(", "nan(x", "nan)", "nanx", "na", "n",
      // trailing characters
      "0.25abc", "1,5", "1e", "1e+", "1.5e-", "1e5x", "2.0.1", "1-2", "3..", "1e+5e", "5%",
      // invalid
      "NA", "N/A", "-", ".", "-.", "e5", "abc", ".e1", "--1", "x1", "\x01", "NaNa"};
  for (const char *t : tokens) {
    double got = -12345, want = -12345;
    bool ok = parse(t, got);
    bool wantOk = sscanf(t, "%lf", &want) == 1;
    if (std::string(t) == "NA") wantOk = true, want = NAN;
    ASSERT_EQ(ok, wantOk) << t;
    if (!ok) continue;
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << t;
    } else {
      // Bitwise, so that -0 and the last bit of rounding count.
      EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << t << ": " << got << " vs " << want;
    }
  }
}

TEST(IntensityEntry, ValidityAndValues) {
  struct Case {
    const char *tok;
    bool valid;
    double value; // NaN: missing
  } cases[] = {
      {"NA", true, NAN},      {"nan", true, NAN},     {"-nan", true, NAN},       {"NaN", true, NAN},
      {"0.25abc", true, 0.25}, {"1,5", true, 1},      {"+2", true, 2},           {"0x1p-2", true, 0.25},
      {"-INF", true, -INFINITY}, {"1e400", true, INFINITY}, {"1e-400", true, 0}, {"na", false, 0},
      {"N/A", false, 0},      {"-", false, 0},        {".", false, 0},           {"abc", false, 0},
      {"", false, 0},
  };
  for (const Case &c : cases) {
    double x = -1;
    ASSERT_EQ(parse(c.tok, x), c.valid) << c.tok;
    if (!c.valid) continue;
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(x)) << c.tok;
    else
      EXPECT_EQ(x, c.value) << c.tok;
  }
}

// A token is never longer than it looks: the converter sees only [begin, end), not the rest of the line.
TEST(IntensityEntry, ReadsOnlyItsOwnToken) {
  const std::string line = "0.5 0x1p1 NA+ NAN";
  double x;
  ASSERT_TRUE(parseIntensity(line.data(), line.data() + 3, x));
  EXPECT_EQ(x, 0.5);
  ASSERT_TRUE(parseIntensity(line.data() + 4, line.data() + 5, x)); // "0" of "0x1p1"
  EXPECT_EQ(x, 0.0);
  ASSERT_TRUE(parseIntensity(line.data() + 10, line.data() + 12, x)); // "NA" of "NA+"
  EXPECT_TRUE(std::isnan(x));
  EXPECT_FALSE(parseIntensity(line.data() + 10, line.data() + 13, x)); // "NA+" is not "NA" and not a number
}

// The hand scanner splits exactly as a stream extraction does.
TEST(IntensityLine, TokensMatchStreamExtraction) {
  const char *lines[] = {"",          " ",          "a",         "a b",        "  a\tb  ", "a\r",
                         "a\t\tb\r",  "\r",         "a\vb\fc",   "a  b   c ", "\t\t",    "x\ry",
                         "1.5 NA nan"};
  for (const char *l : lines) {
    std::string line = l;
    std::vector<std::string> got;
    const char *p = line.data(), *end = p + line.size(), *b, *e;
    while (nextToken(p, end, b, e)) got.push_back(std::string(b, e));
    EXPECT_EQ(got, tokenize(line)) << "[" << l << "]";
    EXPECT_FALSE(nextToken(p, end, b, e)) << "[" << l << "]";
  }
}
