// .fam file against the sample list of the cohort.
#include "FuzzCohort.hpp"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quietConsole();
  cohortState();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CohortState &c = cohortState();
  std::string file = writeTextInput("geno.fam", data, size);
  runCheck([&] { checkFam(file, c.IDpairs); });
  return 0;
}
