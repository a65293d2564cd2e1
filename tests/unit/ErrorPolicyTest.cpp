#include <gtest/gtest.h>

#include <unistd.h>

#include "ErrorPolicy.hpp"

// The two ways a run ends on bad input: the line each prints on standard output, and its status.
TEST(ErrorPolicyDeathTest, ErrorAndHardStopLinesAndStatuses) {
  // The messages go to standard output; death tests see standard error.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        errorExit("line 3 broken");
      },
      testing::ExitedWithCode(1), "^ERROR: line 3 broken\n$");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        hardStop("K==2U", "bgen file x.bgen, variant block 1 of 2");
      },
      testing::ExitedWithCode(2),
      "^ERROR: required condition failed: K==2U \\(bgen file x\\.bgen, variant block 1 of 2\\)\n$");
}
