// The LRR/theta pass over the cohort's genotypes. The input is the LRR matrix, a '|', then
// the theta matrix; without a '|' both matrices are the input.
#include <cstring>

#include "FuzzCohort.hpp"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quietConsole();
  cohortState();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CohortState &c = cohortState();
  const uint8_t *bar = (const uint8_t *) memchr(data, '|', size);
  size_t lrrSize = bar ? bar - data : size;
  const uint8_t *theta = bar ? bar + 1 : data;
  size_t thetaSize = bar ? size - lrrSize - 1 : size;
  std::string lrrFile = writeTextInput("lrr.txt", data, lrrSize);
  std::string thetaFile = writeTextInput("theta.txt", theta, thetaSize);
  runCheck([&] {
    c.startInput();
    checkLRRtheta(c, lrrFile.c_str(), thetaFile.c_str());
  });
  return 0;
}
