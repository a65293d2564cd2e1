// .bed file: size, magic bytes, then every row read back by index and decoded.
// The first two input bytes choose N and M (0 to 15 each); the rest is the file.
#include "BedRow.hpp"
#include "Checks.hpp"
#include "FuzzSupport.hpp"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quietConsole();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint64 N = data[0] & 15, M = data[1] & 15;
  std::string file = scratchFile("geno.bed");
  writeBytes(file, data + 2, size - 2);
  runCheck([&] {
    BedFile bed;
    bed.open(file, M, N);
    std::vector<uchar> row(bed.rowBytes() + 1);
    // Backwards, so every row is reached by a positioned read.
    for (uint64 m = M; m-- > 0;) {
      bed.readRow(row.data(), m);
      for (uint64 n = 0; n < N; n++)
        if (bedGeno(row.data(), n) < 0 || bedGeno(row.data(), n) > 3) abort();
    }
  });
  return 0;
}
