#ifndef BEDROW_HPP
#define BEDROW_HPP

#include "Types.hpp"

// The one definition of the PLINK variant-major row layout and genotype codes.
// Genotype values count copies of the .bim file's first allele; 3 is missing.
const int bedToGeno[4] = {2, 3, 1, 0};

inline uint64 bedBytesPerRow(uint64 N) { return (N + 3) >> 2; }

// Sample n sits in byte n/4, lowest bit pair first.
inline int bedGeno(const uchar *bedLine, uint64 n) { return bedToGeno[(bedLine[n >> 2] >> (2 * (n & 3))) & 3]; }

#endif
