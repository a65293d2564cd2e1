/*
 * Pins down how text becomes numbers and back: both parsers skip leading whitespace and ignore
 * trailing text, but where no number can be read the integer one ends the process while the double
 * one returns NaN.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "StringUtils.hpp"

TEST(StringUtils, StoiReadsLeadingInteger) {
  struct Case {
    const char *text;
    int value;
  } cases[] = {{"007", 7}, {"+4", 4}, {"12abc", 12}, {"3.7", 3}, {" -5", -5}, {"\t42\n", 42},
               {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
  for (const Case &c : cases) EXPECT_EQ(StringUtils::stoi(c.text), c.value) << c.text;
}

TEST(StringUtilsDeathTest, StoiFailsWithoutInteger) {
  // Numbers one past either int limit must fail like text without digits, rather than wrap.
  for (std::string text : {"abc", "-x", "", "   ", "+", "- 5", "2147483648", "-2147483649", "99999999999"}) {
    std::string pattern = text == "+" ? "\\+" : text; // the death-test regex treats + as a quantifier
    // The exit happens in a child process, so the loop goes on to the next text.
    EXPECT_EXIT(StringUtils::stoi(text), ::testing::ExitedWithCode(1),
                "^ERROR: Could not parse integer from string: " + pattern + "\n$")
        << text;
  }
}

TEST(StringUtils, StodReadsLeadingDouble) {
  EXPECT_EQ(StringUtils::stod("1e-3"), 0.001);
  EXPECT_EQ(StringUtils::stod("2.5cM"), 2.5);
  EXPECT_EQ(StringUtils::stod(" -0.25"), -0.25);
  EXPECT_TRUE(std::isinf(StringUtils::stod("inf")));
  EXPECT_TRUE(std::isnan(StringUtils::stod("nan")));
  EXPECT_TRUE(std::isnan(StringUtils::stod("abc")));
  EXPECT_TRUE(std::isnan(StringUtils::stod("")));
}

TEST(StringUtils, Itos) {
  EXPECT_EQ(StringUtils::itos(-42), "-42");
  EXPECT_EQ(StringUtils::itos(0), "0");
  EXPECT_EQ(StringUtils::itos(1234567), "1234567");
}
