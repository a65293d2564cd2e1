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
    CohortContext c(scratchFile("out"));
    checkBim(c, file);
    if (c.snpStrs.size() != c.snpStrToBimInd.size() || c.snpStrs.size() != c.posA1A2ToBimInd.size()) abort();
  });
  return 0;
}
