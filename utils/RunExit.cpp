/*
 * Ends the run through endRunWith, which clears the registered hook before calling it, then exits,
 * or throws in the fuzz build; utilError prints its message first and uses status 1.
 */
#include "RunExit.hpp"

#include <cstdlib>
#include <iostream>

namespace {
  EarlyEndHook earlyEndHook = nullptr;
}

void setEarlyEndHook(EarlyEndHook hook) { earlyEndHook = hook; }

void endRun(int status) { endRunWith(status, ""); }

void endRunWith(int status, const std::string &message) {
  if (EarlyEndHook hook = earlyEndHook) {
    earlyEndHook = nullptr; // an end inside the hook ends at once
    hook(status, message);
  }
#ifdef CHECK_INPUTS_FUZZ
  throw FuzzRunEnded{status};
#else
  exit(status);
#endif
}

void utilError(const std::string &message) {
  std::cerr << "ERROR: " << message << std::endl;
  endRunWith(1, message);
}
