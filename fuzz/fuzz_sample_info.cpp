// Sample information file: header, five columns, duplicate IDs, genotyping sets.
#include "Checks.hpp"
#include "FuzzSupport.hpp"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quietConsole();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string file = writeTextInput("info.txt", data, size);
  runCheck([&] {
    CohortContext c(scratchFile("out"));
    checkSampleInfo(c, file.c_str());
    const IdIndex &IDpairToFamInd = c.IDpairToFamInd;
    const std::vector<int> &famIndToGenotypingSet = c.famIndToGenotypingSet;
    if (famIndToGenotypingSet.size() != IDpairToFamInd.size()) abort();
    // Every sample is found under its own ID pair at its own position.
    for (size_t i = 0; i < IDpairToFamInd.size(); i++)
      if (IDpairToFamInd.find(IDpairToFamInd.key(i))->second != (int) i) abort();
    for (int s : famIndToGenotypingSet)
      if (s < 0 || s >= (int) c.genotypingSetNames.size()) abort();
  });
  return 0;
}
