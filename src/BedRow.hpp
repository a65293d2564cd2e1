#ifndef BEDROW_HPP
#define BEDROW_HPP

#include <cstring>

#include "Types.hpp"

// The one definition of the PLINK variant-major row layout and genotype codes.
// Genotype values count copies of the .bim file's first allele; 3 is missing.
const int bedToGeno[4] = {2, 3, 1, 0};

inline uint64 bedBytesPerRow(uint64 N) { return (N + 3) >> 2; }

// Sample n sits in byte n/4, lowest bit pair first.
inline int bedGeno(const uchar *bedLine, uint64 n) { return bedToGeno[(bedLine[n >> 2] >> (2 * (n & 3))) & 3]; }

// The genotypes of a whole row, four samples per table lookup; genos must hold 4 * bedBytesPerRow(N).
inline void bedRowGenos(const uchar *bedLine, uint64 N, uchar *genos) {
  struct Table {
    uchar g[256][4];
    Table() {
      for (int b = 0; b < 256; b++)
        for (int k = 0; k < 4; k++) g[b][k] = (uchar) bedToGeno[(b >> (2 * k)) & 3];
    }
  };
  static const Table table;
  const uint64 bytes = bedBytesPerRow(N);
  for (uint64 i = 0; i < bytes; i++) memcpy(genos + 4 * i, table.g[bedLine[i]], 4);
}

#endif
