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
  const CohortState &c = cohortState();
  const std::string bgenFile = c.args[6];
  writeBytes(bgenFile, data, size);
  std::string outFile = scratchFile("out.imputed_stats.txt.gz");
  runCheck([&] {
    FileCloser bed;
    bed.f = c.openBed();
    FileUtils::AutoGzOfstream foutImputedStats;
    foutImputedStats.openOrExit(outFile, std::ios::out);
    std::vector<int> bimSnpFound(c.M, 0);
    SampleQc qc(c.N);
    checkBgenSample(bimSnpFound, foutImputedStats, bgenFile.c_str(), c.IDpairToFamInd, c.IDimpToFamInd,
                    c.posA1A2ToBimInd, c.M, c.N, bed.f, qc);
    foutImputedStats.close();
  });
  return 0;
}
