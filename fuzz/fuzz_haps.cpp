// Phased haplotypes against the cohort. The input is the text of the .haps.gz file; the
// target compresses it, unless it already is gzip, in which case it is used as it is, or asks
// for damaged gzip ("~" + kind + text, see gzipWithDamage).
#include "FuzzCohort.hpp"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quietConsole();
  cohortState();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CohortState &c = cohortState();
  // The cohort's phased.sample sits beside it; only the haplotypes change.
  const std::string prefix = c.args[5];
  std::string bytes((const char *) data, size);
  writers::writeFile(prefix + ".haps.gz", wantsGzipDamage(data, size) ? gzipWithDamage(data, size)
                                         : looksGzip(data, size)     ? bytes
                                                                     : writers::gzip(bytes, 1));
  runCheck([&] {
    c.startInput();
    checkHapsSample(c, prefix.c_str());
  });
  return 0;
}
