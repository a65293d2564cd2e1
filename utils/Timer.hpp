#ifndef TIMER_HPP
#define TIMER_HPP

#include "Types.hpp"

// Wall-clock stopwatch; times are seconds since the Unix epoch.
class Timer {
  double prevtime, curtime;

public:
  Timer();
  double update_time();
  double get_time();
  static uint64 rdtsc();
};

#endif
