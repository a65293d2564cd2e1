// The thread count from CHECK_INPUTS_THREADS and the CPUs available.

#include <gtest/gtest.h>

#include "Settings.hpp"

// Without a value the CPU count is held between 1 and 8, so 0 gives 1 and 64 gives 8. A plain
// number overrides the CPUs, capped at 8; zero, signs, blanks and other characters give 0.
TEST(Threads, CountFromValueOrCpus) {
  struct Case {
    const char *value;
    int cpus, count;
  } cases[] = {{nullptr, 1, 1}, {nullptr, 2, 2},  {nullptr, 64, 8}, {nullptr, 0, 1}, {"1", 8, 1},   {"3", 1, 3},
               {"0004", 1, 4},  {"8", 1, 8},      {"9", 1, 8},      {"123456789012", 1, 8},        {"0", 2, 0},   {"", 2, 0},
               {"-1", 2, 0},    {"+1", 2, 0},     {"1 ", 2, 0},     {"0x2", 2, 0},     {"2.0", 2, 0}};
  for (const Case &k : cases)
    EXPECT_EQ(threadCountFor(k.value, k.cpus), k.count) << (k.value ? k.value : "unset") << " " << k.cpus;
}
