#include <cerrno>
#include <iostream>
#include <set>
#include <unistd.h>

#include "BedRow.hpp"
#include "Checks.hpp"
#include "Helpers.hpp"
#include "StringUtils.hpp"

using namespace std;
using StringUtils::itos;

void checkBim(vector<string> &snpStrs, map<string, int> &snpStrToBimInd, map<string, int> &posA1A2ToBimInd,
              const string &bimFile) {
  cout << "====> Checking bim file: " << bimFile << endl;
  cout << endl;

  FileUtils::AutoGzIfstream fin;
  fin.openOrExit(bimFile, std::ios::in);
  int lineCtr = 0;
  double posMorgansPrev = -1e9;
  int posPrev = 0; // so a negative first position fails as a decrease
  set<int> posSet;
  string line;
  while (getline(fin, line)) {
    lineCtr++;
    vector<string> tokens = tokenize(line);
    if (tokens.size() != 6)
      errorExit("line " + itos(lineCtr) + " contains " + itos(tokens.size()) + " tokens; expected 6");
    const string &snpStr = tokens[1], &A1 = tokens[4], &A2 = tokens[5];
    double posMorgans = StringUtils::stod(tokens[2]);
    int pos = StringUtils::stoi(tokens[3]);
    string posA1A2 = itos(pos) + "_" + A1 + "_" + A2;

    // Written as a negation so that a genetic position that is not a number fails too.
    if (!(posMorgans >= posMorgansPrev))
      errorExit("genetic map coordinate (column 3) decreased in line " + itos(lineCtr));
    if (pos < posPrev) errorExit("base pair coordinate (column 4) decreased in line " + itos(lineCtr));
    if (snpStrToBimInd.count(snpStr)) errorExit("duplicate snpID (column 2) in line " + itos(lineCtr));
    snpStrs.push_back(snpStr);
    snpStrToBimInd[snpStr] = lineCtr - 1;
    if (posA1A2ToBimInd.count(posA1A2)) errorExit("duplicate SNP (POS_A1_A2) in line " + itos(lineCtr));
    posA1A2ToBimInd[posA1A2] = lineCtr - 1;

    posSet.insert(pos);
    posMorgansPrev = posMorgans;
    posPrev = pos;
  }
  fin.close();

  // Average recombination rate from position 0 to the last variant, 0.5 to 3 cM/Mb;
  // a map in centimorgans is 100 times larger and fails.
  double scale = posMorgansPrev / posPrev;
  if (!(5e-9 < scale && scale < 3e-8)) errorExit("column 3 must contain genetic map coordinates in Morgan units");

  cout << "Read data for " << snpStrToBimInd.size() << " variants" << endl;
  if (posSet.size() < snpStrs.size())
    cout << "WARNING: " << snpStrs.size() - posSet.size()
         << " duplicate positions -- multiallelic variants not recommended for analysis" << endl;
  cout << endl << endl;
}

FILE *openCheckBed(const string &bedFile, uint64 M, uint64 N) {
  cout << "====> Checking bed file: " << bedFile << endl;
  cout << endl;

  FILE *finBed = fopen(bedFile.c_str(), "rb");
  if (finBed == NULL) errorExit("unable to open file");

  uint64 bytesPerRow = bedBytesPerRow(N);
  uint64 bedBytesExpected = bytesPerRow * M + 3;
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
  (void) M;
  uint64 bytesPerRow = bedBytesPerRow(N);
  // One positioned read: no seek, and no refill of the stream's buffer for a single row. The
  // stream's own position is neither used nor moved.
  const int fd = fileno(finBed);
  off_t at = (off_t) (3 + m * bytesPerRow);
  uint64 got = 0;
  while (got < bytesPerRow) {
    const ssize_t k = pread(fd, bedLineIn + got, bytesPerRow - got, at);
    // The size check of openCheckBed guarantees every row is there; only a file changed under us ends early.
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += k;
    at += k;
  }
}
