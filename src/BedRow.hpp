#ifndef BEDROW_HPP
#define BEDROW_HPP

#include <cstring>
#include <vector>

#include "Types.hpp"

// The one definition of the PLINK variant-major row layout and genotype codes.
// Genotype values count copies of the .bim file's first allele; 3 is missing.
const int bedToGeno[4] = {2, 3, 1, 0};

inline uint64 bedBytesPerRow(uint64 N) { return (N + 3) >> 2; }

// The three bytes a variant-major file begins with; the rows follow them.
const uchar BED_MAGIC[3] = {0x6c, 0x1b, 0x01};
inline bool isBedMagic(const uchar *header) {
  return header[0] == BED_MAGIC[0] && header[1] == BED_MAGIC[1] && header[2] == BED_MAGIC[2];
}

// A file of M rows of N samples: where each row begins, and the size the whole file must have.
struct BedShape {
  uint64 M = 0, N = 0;
  uint64 rowBytes() const { return bedBytesPerRow(N); }
  uint64 rowOffset(uint64 m) const { return sizeof BED_MAGIC + m * rowBytes(); }
  uint64 fileBytes() const { return rowOffset(M); }
};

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

// The genotypes of a row looked up through a list of fam indices (-1: no fam entry, read as
// missing), for the checks that compare another genotype source sample by sample.
class ListedGenos {
  std::vector<uchar> genos;   // the row, then one missing genotype
  std::vector<uint64> slots;  // where each listed sample's genotype is in genos
  uint64 N;

public:
  ListedGenos(const std::vector<int> &famInds, uint64 nFam) : genos(4 * bedBytesPerRow(nFam) + 1, 3), N(nFam) {
    slots.reserve(famInds.size());
    for (int f : famInds) slots.push_back(f == -1 ? genos.size() - 1 : (uint64) f);
  }
  void decode(const uchar *bedLine) { bedRowGenos(bedLine, N, genos.data()); }
  int operator[](uint64 i) const { return genos[slots[i]]; }
};

#endif
