#ifndef BEDFILE_HPP
#define BEDFILE_HPP

#include <cstdio>
#include <memory>
#include <string>

#include "BedRow.hpp"
#include "Types.hpp"

// The PLINK .bed file: opening and checking it, reading its rows, and the row buffer. The row
// layout and its decoder are in BedRow.hpp.
//
// Rows are read two ways from the one handle, and the two never disturb each other: the
// intensity pass takes every row in order with nextRow, through the handle's buffer and from
// the position openCheckBed leaves (one system read serves many rows); the phased and BGEN
// checks take the rows of the variants they meet with readBedLine, a positioned read that
// neither uses nor moves that position. Both compute a row's offset with bedRowOffset and both
// end the run if a row is cut short, which only a file changed under the run can cause: the
// size check of openCheckBed guarantees every row.

// Checks the size and the magic bytes; returns the handle positioned at the first row.
FILE *openCheckBed(const std::string &bedFile, uint64 M, uint64 N);
// Reads row m by absolute position.
void readBedLine(uchar *bedLineIn, FILE *finBed, uint64 M, uint64 N, uint64 m);
// Reads the row at the handle's position, which must be row m's, and moves to the next row.
void nextRow(uchar *bedLineIn, FILE *finBed, uint64 M, uint64 N, uint64 m);

// Byte offset of row m from the start of the file.
inline uint64 bedRowOffset(uint64 N, uint64 m) { return 3 + m * bedBytesPerRow(N); }

// One row of N samples, allocated once per reader; a failed allocation stops the run.
class BedRowBuffer {
  std::unique_ptr<uchar, void (*)(void *)> row;

public:
  explicit BedRowBuffer(uint64 N);
  uchar *data() const { return row.get(); }
};

#endif
