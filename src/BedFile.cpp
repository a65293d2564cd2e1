#include "BedFile.hpp"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "ErrorPolicy.hpp"

using namespace std;

// Only a file that changed under the run can end a row early.
[[noreturn]] static void rowCutShort(uint64 M, uint64 m) {
  errorExit("bed file ends early: row " + to_string(m + 1) + " of " + to_string(M) + " cut short");
}

static BedFault inspectBed(FILE *fin, const BedShape &shape, uint64 &size) {
  fseeko(fin, 0, SEEK_END);
  const off_t end = ftello(fin);
  size = end < 0 ? 0 : (uint64) end;
  if (end < 0 || size != shape.fileBytes()) return BedFault::Size;
  fseeko(fin, 0, SEEK_SET);
  uchar header[sizeof BED_MAGIC];
  if (fread(header, 1, sizeof header, fin) != sizeof header || !isBedMagic(header)) return BedFault::Magic;
  return BedFault::None;
}

BedFault BedFile::tryOpen(const string &bedFile, const BedShape &shape, uint64 &size) {
  close();
  size = 0;
  FILE *f = fopen(bedFile.c_str(), "rb");
  if (f == nullptr) return BedFault::Unopened;
  const BedFault fault = inspectBed(f, shape, size);
  // Closed at once, so a caller that survives the failure (the fuzz harness) keeps no handle.
  if (fault != BedFault::None) {
    fclose(f);
    return fault;
  }
  fin = f;
  shape_ = shape;
  return BedFault::None;
}

void BedFile::open(const string &bedFile, uint64 M, uint64 N) {
  cout << "====> Checking bed file: " << bedFile << endl;
  cout << endl;

  const BedShape shape{M, N};
  uint64 size = 0;
  switch (tryOpen(bedFile, shape, size)) {
  case BedFault::Unopened: errorExit("unable to open file");
  case BedFault::Size:
    errorExit("incorrect number of bytes in file: expected " + to_string(M) + "*" + to_string(shape.rowBytes()) + "+3");
  case BedFault::Magic: errorExit("incorrect first three bytes of bed file");
  case BedFault::None: break;
  }

  cout << "Verified first three bytes and file size" << endl;
  cout << endl << endl;
}

void BedFile::close() {
  if (fin != nullptr) fclose(fin);
  fin = nullptr;
}

bool BedFile::readRows(uchar *into, uint64 m, uint64 rows) const {
  const uint64 bytes = rows * rowBytes();
  // One positioned read: no seek, and no refill of the stream's buffer for a single row.
  const int fd = fileno(fin);
  off_t at = (off_t) shape_.rowOffset(m);
  uint64 got = 0;
  while (got < bytes) {
    const ssize_t k = pread(fd, into + got, bytes - got, at);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    got += k;
    at += k;
  }
  return true;
}

void BedFile::readRow(uchar *into, uint64 m) const {
  if (!readRows(into, m, 1)) rowCutShort(shape_.M, m);
}

bool BedFile::tryNextRow(uchar *into) { return fread(into, 1, rowBytes(), fin) == rowBytes(); }

void BedFile::nextRow(uchar *into, uint64 m) {
  if (!tryNextRow(into)) rowCutShort(shape_.M, m);
}

BedRowBuffer::BedRowBuffer(uint64 N) : row(nullptr, free) {
  const uint64 bytesPerRow = bedBytesPerRow(N);
  // At least one byte, so that N = 0 does not depend on what malloc(0) returns.
  row.reset((uchar *) malloc(bytesPerRow ? bytesPerRow : 1));
  if (row == nullptr)
    hardStop("bedLineIn != NULL", "allocating the BED row buffer of " + to_string(bytesPerRow) + " bytes");
}
