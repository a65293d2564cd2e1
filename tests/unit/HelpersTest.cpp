/*
 * Pins down small helpers by exact results: splitting, range tests, timing, and the text printed
 * at startup, which is captured from standard output and compared whole.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "Helpers.hpp"
#include "Timer.hpp"
#include "VersionHeader.hpp"

TEST(Helpers, Tokenize) {
  // A run of separators counts as one, and a trailing one adds no empty token.
  EXPECT_EQ(tokenize("a\t\tb c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(tokenize(" x\ty\r"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(tokenize("").empty());
  EXPECT_TRUE(tokenize(" \t\r").empty());
}

TEST(Helpers, MakeIDpairInRangeSq) {
  EXPECT_EQ(makeIDpair("FAM1", "IND1"), "FAM1\tIND1");
  EXPECT_TRUE(inRange(0.1, 0.1, 0.999999));
  EXPECT_TRUE(inRange(1, 0.01, 1));
  EXPECT_FALSE(inRange(1, 0.1, 0.999999));
  // Comparisons with NaN are false, so a NaN value or bound must put the result out of range.
  EXPECT_FALSE(inRange(NAN, 0, 1));
  EXPECT_FALSE(inRange(0.5, NAN, 1));
  EXPECT_EQ(sq(-3.0), 9.0);
}

TEST(Helpers, TimerMeasuresElapsedWallClock) {
  Timer timer;
  double t0 = timer.get_time();
  // A machine whose clock is set before September 2020 fails here.
  EXPECT_GT(t0, 1.6e9); // seconds since the epoch
  double dt = timer.update_time();
  EXPECT_GE(dt, 0.0);
  EXPECT_LT(dt, 60.0);
  EXPECT_GE(timer.get_time(), t0);
}

static std::string captureStdout(void (*f)(int, char **), int argc, char **argv) {
  testing::internal::CaptureStdout();
  f(argc, argv);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(Helpers, PrintCmdShape) {
  char prog[] = "./check_inputs", a[] = "a", b[] = "b";
  // The array has no closing null pointer, so printCmd must stop by argc.
  char *argv[] = {prog, a, b};
  EXPECT_EQ(captureStdout(printCmd, 3, argv), "Command line:\n\n./check_inputs \\\n    a \\\n    b\n\n");
  EXPECT_EQ(captureStdout(printCmd, 1, argv), "Command line:\n\n./check_inputs\n\n");
}

TEST(Helpers, PrintVersionBanner) {
  testing::internal::CaptureStdout();
  printVersion();
  // The 26-character text plus a space on each side gives 28 dashes.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "+----------------------------+\n| TAVREN v1.0 (Jul 14, 2022) |\n+----------------------------+\n\n");
}
