#include "Settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>

#include "ErrorPolicy.hpp"
#include "WorkThreads.hpp"

namespace {
  // The intensity pass converts and sums its lines on every thread, beside the two matrices'
  // inflating helpers; past 8 the inflating of one matrix sets the pace.
  const int MOST_THAT_HELP = 8;

  int availableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
  }
}

int threadCountFor(const char *value, int cpus) {
  if (value == nullptr) return cpus < 1 ? 1 : cpus > MOST_THAT_HELP ? MOST_THAT_HELP : cpus;
  const std::string s = value;
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return 0;
  const size_t digits = s.size() - std::min(s.find_first_not_of('0'), s.size());
  if (digits == 0) return 0; // zero
  // Any count above what helps works as that count.
  if (digits > 4) return MOST_THAT_HELP;
  const int n = std::stoi(s);
  return n > MOST_THAT_HELP ? MOST_THAT_HELP : n;
}

namespace {
  void configureThreads() {
    const char *value = getenv("CHECK_INPUTS_THREADS");
    const int n = threadCountFor(value, value == nullptr ? availableCpus() : 1);
    if (n == 0) errorExit("CHECK_INPUTS_THREADS must be a positive integer, not \"" + std::string(value) + "\"");
    WorkThreads::setCount(n);
  }

  bool switchedOn(const char *name) {
    const char *value = getenv(name);
    if (value == nullptr || !strcmp(value, "") || !strcmp(value, "0")) return false;
    if (!strcmp(value, "1")) return true;
    errorExit(std::string(name) + " must be 0 or 1, not \"" + std::string(value) + "\"");
  }
}

// The thread count first: its error is the one a run with both values wrong reports.
Settings readSettings() {
  configureThreads();
  Settings s;
  s.sampleQcSums = switchedOn("CHECK_INPUTS_SAMPLE_QC_SUMS");
  s.runRecord = switchedOn("CHECK_INPUTS_RUN_RECORD");
  return s;
}
