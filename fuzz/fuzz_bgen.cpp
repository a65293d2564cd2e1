// BGEN v1.2: the input is the .bgen file; the cohort's imputed.sample sits beside it, and
// its variants are matched against the cohort's .bim and compared with its .bed.
#include "FuzzCohort.hpp"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quietConsole();
  cohortState();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CohortState &c = cohortState();
  const std::string bgenFile = c.args[6];
  writeBytes(bgenFile, data, size);
  runCheck([&] {
    c.startInput();
    FileUtils::AutoGzOfstream foutImputedStats;
    foutImputedStats.openOrExit(c.out.imputedStats(), std::ios::out);
    std::vector<int> bimSnpFound(c.variants(), 0);
    checkBgenSample(c, bimSnpFound, foutImputedStats, bgenFile.c_str());
    foutImputedStats.close();
  });
  return 0;
}
