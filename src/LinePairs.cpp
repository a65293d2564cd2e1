/*
 * Reads the two matrices and the .bed file in step, then turns each variant's lines and row into
 * numbers. read may move the line buffers, so no convert may run beside it; convert leaves them
 * unchanged and fills its own pair. A batch must be converted before the next read, which gives up
 * its bytes.
 */
#include "LinePairs.hpp"

#include "BedRow.hpp"

LinePair::LinePair(uint64 N) : lrrVals(N), thetaVals(N), bedRow(bedBytesPerRow(N)), genos(4 * bedBytesPerRow(N)) {}

LinePairReader::LinePairReader(FileUtils::AutoGzIfstream &lrrStream, FileUtils::AutoGzIfstream &thetaStream,
                               BedFile &bedFile)
    : lrrIn(lrrStream), thetaIn(thetaStream), lrr(lrrStream, MatrixLines::chunkFor(bedFile.samples())),
      theta(thetaStream, MatrixLines::chunkFor(bedFile.samples())), bed(bedFile), N(bedFile.samples()) {}

size_t LinePairReader::read(std::vector<LinePair> &pairs, size_t n) {
  lrr.startBatch();
  theta.startBatch();
  for (size_t j = 0; j < n; j++) {
    LinePair &p = pairs[j];
    p.bedShort = false;
    const LineRead l = lrr.next();
    if (l != LineRead::Line) {
      p.read = l == LineRead::Failed ? PairRead::LrrFailed : PairRead::LrrMissing;
      return j + 1;
    }
    // Offsets, not pointers: a later next() in this batch may reallocate the buffer.
    p.lrrBegin = lrr.lineBegin, p.lrrEnd = lrr.lineEnd;
    const LineRead t = theta.next();
    if (t != LineRead::Line) {
      p.read = t == LineRead::Failed ? PairRead::ThetaFailed : PairRead::ThetaMissing;
      return j + 1;
    }
    p.thetaBegin = theta.lineBegin, p.thetaEnd = theta.lineEnd;
    p.read = PairRead::Read;
    if (!bed.tryNextRow(p.bedRow.data())) {
      p.bedShort = true;
      return j + 1;
    }
  }
  return n;
}

void LinePairReader::convert(LinePair &p) const {
  // The number format of each matrix, learnt by each thread on its own: it only speeds up the
  // conversion, whose values are the same either way.
  thread_local EntryShape lrrShape, thetaShape;
  const char *pos = lrr.base() + p.lrrBegin, *end = lrr.base() + p.lrrEnd;
  uint64 unused = 0;
  p.theta01 = 0;
  p.lrrScan = convertLine<false>(pos, end, N, p.lrrVals.data(), unused, lrrShape);
  // A line that stopped early has its fault in lrrScan; only a full one is searched for an extra
  // entry.
  p.lrrMore = p.lrrScan.done == N && lineHasMore(pos, end);
  pos = theta.base() + p.thetaBegin, end = theta.base() + p.thetaEnd;
  p.thetaScan = convertLine<true>(pos, end, N, p.thetaVals.data(), p.theta01, thetaShape);
  p.thetaMore = p.thetaScan.done == N && lineHasMore(pos, end);
  // Comes last because sound tests the scans and flags set above; for a faulty pair genos keeps
  // its old contents.
  if (p.sound(N)) bedRowGenos(p.bedRow.data(), N, p.genos.data());
}
