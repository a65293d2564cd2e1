/*
 * Prints a failure, then exits or, when fuzzing, throws.
 */
#include "RunExit.hpp"

#include <cstdlib>
#include <iostream>

void endRun(int status) {
#ifdef CHECK_INPUTS_FUZZ
  throw FuzzRunEnded{status};
#else
  // Static destructors run, those of live locals don't.
  exit(status);
#endif
}

void utilError(const std::string &message) {
  std::cerr << "ERROR: " << message << std::endl;
  endRun(1);
}
