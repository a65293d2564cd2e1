#ifndef LINEPAIRS_HPP
#define LINEPAIRS_HPP

#include <cstdio>
#include <string>
#include <vector>

#include "BedFile.hpp"
#include "FileUtils.hpp"
#include "MatrixText.hpp"
#include "Types.hpp"

// The LRR/theta pass's input, a batch of variants at a time: the main thread reads each
// variant's LRR line, theta line and .bed row in order, then any thread converts them. Nothing
// here ends the run: a fault is kept with its variant, for the pass to report when its turn
// comes, so that a run with several threads ends where and as one with a single thread does.

// The first fault met while reading a variant's input, in the order the reads happen.
enum class PairRead { Read, LrrFailed, LrrMissing, ThetaFailed, ThetaMissing };

struct LinePair {
  PairRead read = PairRead::Read;
  bool bedShort = false;          // the .bed row could not be read (after both lines)
  size_t lrrBegin = 0, lrrEnd = 0, thetaBegin = 0, thetaEnd = 0; // from each matrix's base()
  // After convert:
  LineScan lrrScan{}, thetaScan{};
  bool lrrMore = false, thetaMore = false; // the line holds more than N entries
  uint64 theta01 = 0;                      // theta values equal to 0 or 1
  std::vector<double> lrrVals, thetaVals;
  std::vector<uchar> bedRow, genos;

  explicit LinePair(uint64 N);
  // Read and converted without a fault of its lines or its row.
  bool sound(uint64 N) const {
    return read == PairRead::Read && lrrScan.done == N && thetaScan.done == N && !lrrMore && !thetaMore && !bedShort;
  }
};

class LinePairReader {
public:
  // The rows are read in order from where BedFile::open left the handle; N is the bed file's.
  LinePairReader(FileUtils::AutoGzIfstream &lrr, FileUtils::AutoGzIfstream &theta, BedFile &bed);
  // Reads the next n variants' lines and rows into pairs[0, n) in order, and stops after the
  // first that meets a fault of reading (its lines missing or damaged, or its row short);
  // returns how many it read, that one included.
  size_t read(std::vector<LinePair> &pairs, size_t n);
  // Converts a pair read soundly (any thread; pairs apart at once): its entries, its faults and
  // then its genotypes.
  void convert(LinePair &pair) const;
  // After the last variant: true when anything but white space follows (see MatrixLines).
  bool lrrMoreWords() { return lrr.moreWords(); }
  bool thetaMoreWords() { return theta.moreWords(); }
  // The message of a failed read of either matrix.
  const std::string &lrrFailure() const { return lrrIn.deferredFailure(); }
  const std::string &thetaFailure() const { return thetaIn.deferredFailure(); }
  // Closes both matrices (their failures stay told above).
  void close() {
    lrrIn.close();
    thetaIn.close();
  }

private:
  FileUtils::AutoGzIfstream &lrrIn, &thetaIn;
  MatrixLines lrr, theta;
  BedFile &bed;
  uint64 N;
};

#endif
