// .bim file: six columns, ordered positions, unique IDs and POS_A1_A2 keys, Morgan units.
#include "Checks.hpp"
#include "FuzzSupport.hpp"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quietConsole();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string file = writeTextInput("geno.bim", data, size);
  runCheck([&] {
    std::vector<std::string> snpStrs;
    IdIndex snpStrToBimInd, posA1A2ToBimInd;
    checkBim(snpStrs, snpStrToBimInd, posA1A2ToBimInd, file);
    if (snpStrs.size() != snpStrToBimInd.size() || snpStrs.size() != posA1A2ToBimInd.size()) abort();
  });
  return 0;
}
