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
    std::vector<std::string> genotypingSetNames;
    IdIndex IDpairToFamInd, IDimpToFamInd;
    std::vector<int> famIndToGenotypingSet;
    checkSampleInfo(IDpairToFamInd, IDimpToFamInd, genotypingSetNames, famIndToGenotypingSet, file.c_str());
    if (famIndToGenotypingSet.size() != IDpairToFamInd.size()) abort();
    // Every sample is found under its own ID pair at its own position.
    for (size_t i = 0; i < IDpairToFamInd.size(); i++)
      if (IDpairToFamInd.find(IDpairToFamInd.key(i))->second != (int) i) abort();
    for (int s : famIndToGenotypingSet)
      if (s < 0 || s >= (int) genotypingSetNames.size()) abort();
  });
  return 0;
}
