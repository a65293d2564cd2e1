// The crew that shares the main thread's loops: every task once, each part on its own thread.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "WorkThreads.hpp"

// run(n) calls every index once, whatever the crew's size (none, fewer than the tasks, more);
// runOnEach calls each part once, and part k on the same thread every time.
TEST(Threads, CrewRunsEveryTaskOnceAndEachPartOnItsThread) {
  for (int helpers : {0, 1, 3, 7}) {
    WorkThreads::setCount(helpers + 1);
    {
      WorkThreads::Crew crew(helpers);
      ASSERT_EQ(crew.size(), helpers + 1);
      for (size_t n : {0, 1, 2, 5, 1000}) {
        std::vector<std::atomic<int>> calls(n);
        crew.run(n, [&](size_t i) { calls[i]++; });
        for (size_t i = 0; i < n; i++) EXPECT_EQ(calls[i], 1) << helpers << " " << n << " " << i;
      }
      std::vector<std::thread::id> first(crew.size());
      for (int round = 0; round < 20; round++) {
        std::vector<std::atomic<int>> calls(crew.size());
        std::vector<std::thread::id> who(crew.size());
        crew.runOnEach([&](size_t k) {
          calls[k]++;
          who[k] = std::this_thread::get_id();
        });
        for (int k = 0; k < crew.size(); k++) {
          EXPECT_EQ(calls[k], 1) << helpers << " part " << k;
          if (round == 0) first[k] = who[k];
          EXPECT_EQ(who[k], first[k]) << helpers << " part " << k << " round " << round;
        }
        EXPECT_EQ(who[0], std::this_thread::get_id()) << "part 0 is the caller's";
      }
    }
    WorkThreads::setCount(1);
  }
}
