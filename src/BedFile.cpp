#include "BedFile.hpp"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "BedRow.hpp"
#include "ErrorPolicy.hpp"

using namespace std;

// Only a file that changed under the run can end a row early.
[[noreturn]] static void rowCutShort(uint64 M, uint64 m) {
  errorExit("bed file ends early: row " + to_string(m + 1) + " of " + to_string(M) + " cut short");
}

FILE *openCheckBed(const string &bedFile, uint64 M, uint64 N) {
  cout << "====> Checking bed file: " << bedFile << endl;
  cout << endl;

  FILE *finBed = fopen(bedFile.c_str(), "rb");
  if (finBed == nullptr) errorExit("unable to open file");

  const uint64 bytesPerRow = bedBytesPerRow(N);
  const uint64 bedBytesExpected = bedRowOffset(N, M);
  // The size is checked first: a short file would otherwise be reported as a bad header.
  fseeko(finBed, 0, SEEK_END);
  off_t size = ftello(finBed);
  // Closed before failing, so a caller that survives the failure (the fuzz harness) keeps no handle.
  if (size < 0 || (uint64) size != bedBytesExpected) {
    fclose(finBed);
    errorExit("incorrect number of bytes in file: expected " + to_string(M) + "*" + to_string(bytesPerRow) + "+3");
  }

  fseeko(finBed, 0, SEEK_SET);
  uchar header[3];
  if (fread(header, 1, 3, finBed) != 3 || header[0] != 0x6c || header[1] != 0x1b || header[2] != 0x01) {
    fclose(finBed);
    errorExit("incorrect first three bytes of bed file");
  }

  cout << "Verified first three bytes and file size" << endl;
  cout << endl << endl;
  return finBed;
}

void readBedLine(uchar *bedLineIn, FILE *finBed, uint64 M, uint64 N, uint64 m) {
  const uint64 bytesPerRow = bedBytesPerRow(N);
  // One positioned read: no seek, and no refill of the stream's buffer for a single row.
  const int fd = fileno(finBed);
  off_t at = (off_t) bedRowOffset(N, m);
  uint64 got = 0;
  while (got < bytesPerRow) {
    const ssize_t k = pread(fd, bedLineIn + got, bytesPerRow - got, at);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) rowCutShort(M, m);
    got += k;
    at += k;
  }
}

void nextRow(uchar *bedLineIn, FILE *finBed, uint64 M, uint64 N, uint64 m) {
  const uint64 bytesPerRow = bedBytesPerRow(N);
  if (fread(bedLineIn, 1, bytesPerRow, finBed) != bytesPerRow) rowCutShort(M, m);
}

BedRowBuffer::BedRowBuffer(uint64 N) : row(nullptr, free) {
  const uint64 bytesPerRow = bedBytesPerRow(N);
  // At least one byte, so that N = 0 does not depend on what malloc(0) returns.
  row.reset((uchar *) malloc(bytesPerRow ? bytesPerRow : 1));
  if (row == nullptr)
    hardStop("bedLineIn != NULL", "allocating the BED row buffer of " + to_string(bytesPerRow) + " bytes");
}
