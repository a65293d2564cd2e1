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
// The file keeps its shape (variants of the .bim, samples of the .fam) with its handle, so the
// checks that read rows take the file alone. Rows are read two ways from the one handle, and
// the two never disturb each other: the intensity pass takes every row in order with nextRow,
// through the handle's buffer and from the position open leaves (one system read serves many
// rows); the phased and BGEN checks take the rows of the variants they meet with readRow, a
// positioned read that neither uses nor moves that position. Both compute a row's offset from
// the shape, and both end the run if a row is cut short, which only a file changed under the
// run can cause: the size check of open guarantees every row.

// Why a file could not be taken for a shape: not opened, its size (checked first: a short file
// would otherwise be reported as a bad header), or its first three bytes.
enum class BedFault { None, Unopened, Size, Magic };

class BedFile {
  FILE *fin = nullptr;
  BedShape shape_;

public:
  BedFile() = default;
  ~BedFile() { close(); }
  BedFile(const BedFile &) = delete;
  BedFile &operator=(const BedFile &) = delete;

  // Prints the check's section, checks the size and the magic bytes and ends the run on a
  // fault; leaves the handle at the first row. An open file is closed first.
  void open(const std::string &bedFile, uint64 M, uint64 N);
  // The same checks without a word, for a tool with messages of its own: the fault, the file then
  // not kept; size gets the file's size when it could be read.
  BedFault tryOpen(const std::string &bedFile, const BedShape &shape, uint64 &size);
  void close();

  const BedShape &shape() const { return shape_; }
  uint64 variants() const { return shape_.M; }
  uint64 samples() const { return shape_.N; }
  uint64 rowBytes() const { return shape_.rowBytes(); }

  // Reads `rows` rows from row m by absolute position; false when the file ends first.
  bool readRows(uchar *into, uint64 m, uint64 rows) const;
  // Reads row m by absolute position.
  void readRow(uchar *into, uint64 m) const;
  // Reads the row at the handle's position, which must be row m's, and moves to the next row;
  // tryNextRow returns false when the file ends first, nextRow ends the run.
  bool tryNextRow(uchar *into);
  void nextRow(uchar *into, uint64 m);
};

// One row of N samples, allocated once per reader; a failed allocation stops the run.
class BedRowBuffer {
  std::unique_ptr<uchar, void (*)(void *)> row;

public:
  explicit BedRowBuffer(uint64 N);
  uchar *data() const { return row.get(); }
};

#endif
