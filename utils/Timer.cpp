/*
 * Measures elapsed wall-clock seconds by keeping the last two gettimeofday readings; a clock set
 * back between them gives a negative interval.
 */
#include "Timer.hpp"

#include <sys/time.h>

#include <chrono>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

// The first reading is taken here, so a caller's first update_time measures from construction.
Timer::Timer() : prevtime(0), curtime(0) { update_time(); }

double Timer::update_time() {
  prevtime = curtime;
  curtime = get_time();
  return curtime - prevtime;
}

double Timer::get_time() {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return tv.tv_sec + tv.tv_usec * 1e-6;
}

uint64 Timer::rdtsc() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  // No time-stamp counter instruction here: a monotonic nanosecond count serves the same purpose.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
#endif
}
