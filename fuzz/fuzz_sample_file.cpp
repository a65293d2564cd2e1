// .sample file: the two header lines and the mapping of its samples to the cohort's.
#include "FuzzCohort.hpp"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quietConsole();
  cohortState();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const CohortState &c = cohortState();
  std::string file = writeTextInput("imputed.sample", data, size);
  runCheck([&] {
    // With imputation IDs, as for a BGEN file: a superset of the phased file's paths.
    std::vector<int> famInds = getFamInds(file, c.IDpairToFamInd, c.IDimpToFamInd, true);
    for (int f : famInds)
      if (f < -1 || f >= (int) c.samples()) abort();
  });
  return 0;
}
