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
    std::vector<std::string> IDpairs, genotypingSetNames;
    std::map<std::string, int> IDpairToFamInd, IDimpToFamInd;
    std::vector<int> famIndToGenotypingSet;
    checkSampleInfo(IDpairs, IDpairToFamInd, IDimpToFamInd, genotypingSetNames, famIndToGenotypingSet,
                    file.c_str());
    if (famIndToGenotypingSet.size() != IDpairs.size()) abort();
    for (int s : famIndToGenotypingSet)
      if (s < 0 || s >= (int) genotypingSetNames.size()) abort();
  });
  return 0;
}
