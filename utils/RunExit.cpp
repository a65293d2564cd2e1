#include "RunExit.hpp"

#include <cstdlib>

void endRun(int status) {
#ifdef CHECK_INPUTS_FUZZ
  throw FuzzRunEnded{status};
#else
  exit(status);
#endif
}
