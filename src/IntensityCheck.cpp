#include "IntensityCheck.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "BedRow.hpp"
#include "Checks.hpp"
#include "Helpers.hpp"
#include "TableText.hpp"

using namespace std;

namespace {

  // Every power of ten up to 1e22 is a double without rounding.
  const double EXACT_POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

  // The token as nearly every matrix entry is written: [-]digits[.digits][(e|E)[+|-]digits], at least
  // one mantissa digit. When its digits make an integer of at most 2^53 and the decimal exponent is
  // within 22 either way, both factors are exact doubles and one correctly rounded multiply or divide
  // gives the very double strtod would; anything else returns false and goes the general way.
  inline bool parsePlainDecimal(const char *p, const char *end, double &x) {
    const bool neg = p != end && *p == '-';
    p += neg;
    uint64_t mant = 0;
    int sigDigits = 0, exp10 = 0;
    bool anyDigit = false;
    for (; p != end && (unsigned) (*p - '0') < 10; p++) {
      anyDigit = true;
      mant = mant * 10 + (*p - '0');
      sigDigits += mant != 0;
      if (sigDigits > 19) return false; // would overflow 64 bits
    }
    if (p != end && *p == '.') {
      for (p++; p != end && (unsigned) (*p - '0') < 10; p++) {
        anyDigit = true;
        mant = mant * 10 + (*p - '0');
        sigDigits += mant != 0;
        if (sigDigits > 19) return false;
        exp10--;
      }
    }
    if (!anyDigit) return false;
    if (p != end && (*p == 'e' || *p == 'E')) {
      p++;
      const bool expNeg = p != end && *p == '-';
      if (p != end && (*p == '-' || *p == '+')) p++;
      int e = 0, expDigits = 0;
      for (; p != end && (unsigned) (*p - '0') < 10; p++) {
        if (++expDigits > 4) return false;
        e = e * 10 + (*p - '0');
      }
      if (expDigits == 0) return false;
      exp10 += expNeg ? -e : e;
    }
    if (p != end) return false;
    if (mant > (uint64_t(1) << 53) || exp10 < -22 || exp10 > 22) return false;
    double d = (double) mant;
    d = exp10 >= 0 ? d * EXACT_POW10[exp10] : d / EXACT_POW10[-exp10];
    // Round-to-nearest is symmetric, so the sign can be applied afterwards (and "-0" gives -0).
    x = neg ? -d : d;
    return true;
  }

}

bool parseIntensity(const char *tokBegin, const char *tokEnd, double &x) {
  if (tokEnd - tokBegin == 2 && tokBegin[0] == 'N' && tokBegin[1] == 'A') {
    x = NAN;
    return true;
  }
  if (parsePlainDecimal(tokBegin, tokEnd, x)) return true;
  // The common case: a plain decimal number that makes up the whole token.
  double d;
  from_chars_result r = from_chars(tokBegin, tokEnd, d);
  if (r.ec == errc() && r.ptr == tokEnd) {
    x = d;
    return true;
  }
  // Everything else (a leading '+', hex, overflow and underflow, trailing characters, partial
  // spellings of inf/nan) is decided by "%lf" itself, which cannot always back up over what it read.
  string tok(tokBegin, tokEnd);
  if (sscanf(tok.c_str(), "%lf", &d) != 1) return false;
  x = d;
  return true;
}

void EntryShape::learn(const char *tokBegin, const char *tokEnd) {
  static const double pow10[7] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  // Longer tokens have no usable shape; files with such entries should not pay for looking.
  if (tokEnd - tokBegin > 8) return;
  const char *q = tokBegin + (*tokBegin == '-');
  unsigned intDigits = 0, fracDigits = 0;
  while (q + intDigits < tokEnd && (unsigned) (q[intDigits] - '0') < 10) intDigits++;
  const char *r = q + intDigits;
  const bool point = r < tokEnd && *r == '.';
  r += point;
  while (r + fracDigits < tokEnd && (unsigned) (r[fracDigits] - '0') < 10) fracDigits++;
  const unsigned digits = intDigits + fracDigits, n = intDigits + point + fracDigits;
  if (r + fracDigits != tokEnd || digits == 0 || n > 7) return;
  chars = n;
  dropShift = 8 * (8 - digits);
  digitBits = 0;
  for (unsigned i = 0; i < n; i++) digitBits |= 0x80ULL << (8 * i);
  if (point) {
    pointMask = 0xFFULL << (8 * intDigits);
    pointByte = (uint64_t) '.' << (8 * intDigits);
    pointToZero = (uint64_t) ('.' ^ '0') << (8 * intDigits);
    belowPoint = (1ULL << (8 * intDigits)) - 1;
  } else {
    pointMask = pointByte = pointToZero = 0;
    belowPoint = ~0ULL;
  }
  divisor = pow10[fracDigits];
#ifdef __SSE2__
  const uint32_t shapeDigits = (1u << n) - 1 - (point ? 1u << intDigits : 0), shapePoint = point ? 1u << intDigits : 0;
  pairDigits = shapeDigits | shapeDigits << 8;
  pairPoint = shapePoint | shapePoint << 8;
  pairAfter = (1u << n) | (1u << (8 + n));
  pairNeed = pairDigits | pairPoint | pairAfter;
#endif
}

namespace {

  // The lines of a matrix, read in large blocks and handed out in place: no copy and no
  // allocation per line. They are the lines getline gives: the last may lack its newline, and a
  // read error ends them before the line it cuts.
  class MatrixLines {
    FileUtils::AutoGzIfstream &in;
    // After the data: one byte for a newline, then bytes convertLine may read past a line.
    static const size_t SLACK = 1 + 8;
    size_t capacity = 1 << 17;
    vector<char> buf;
    size_t begin = 0, filled = 0; // unread bytes: buf[begin, filled)
    bool ended = false;

    // Moves the unread bytes to the front and appends the next block, growing the buffer for a
    // line longer than it.
    void refill() {
      memmove(buf.data(), buf.data() + begin, filled - begin);
      filled -= begin;
      begin = 0;
      if (filled == capacity) {
        capacity *= 2;
        buf.resize(capacity + SLACK);
      }
      // A newline follows the data, so that a last line without one still ends in white space.
      const size_t want = capacity - filled;
      const size_t got = in.readBlock(buf.data() + filled, want);
      filled += got;
      buf[filled] = '\n';
      if (got < want) ended = true;
    }

  public:
    // Where the current line is read.
    const char *pos = nullptr, *end = nullptr;

    explicit MatrixLines(FileUtils::AutoGzIfstream &stream) : in(stream), buf(capacity + SLACK) {}

    bool next() {
      size_t scanned = 0; // bytes after begin known to hold no newline
      for (;;) {
        const char *from = buf.data() + begin + scanned;
        const char *nl = (const char *) memchr(from, '\n', filled - begin - scanned);
        if (nl != NULL) {
          pos = buf.data() + begin;
          end = nl;
          begin = nl + 1 - buf.data();
          return true;
        }
        scanned = filled - begin;
        if (ended) {
          if (scanned == 0 || in.bad()) return false;
          pos = buf.data() + begin;
          end = buf.data() + filled;
          begin = filled;
          return true;
        }
        refill();
      }
    }

    // True when something other than white space follows the lines read so far.
    bool moreWords() {
      for (;;) {
        for (size_t i = begin; i < filled; i++)
          if (!isWhite(buf[i])) return true;
        begin = filled;
        if (ended) return false;
        refill();
      }
    }
  };

  // Ends the run with the error of the first faulty column; within a column the checks go: LRR
  // short, theta short, LRR invalid, theta invalid, theta out of bounds.
  [[noreturn]] void reportLineFault(uint64 lineNum, const LineScan &lrr, const LineScan &theta, const string &NStr) {
    auto rank = [](const LineScan &scan, bool isTheta) {
      switch (scan.fault) {
      case LineFault::Short: return isTheta ? 1 : 0;
      case LineFault::Invalid: return isTheta ? 3 : 2;
      default: return 4;
      }
    };
    const bool thetaFirst = theta.done < lrr.done || (theta.done == lrr.done && rank(theta, true) < rank(lrr, false));
    const LineScan &scan = thetaFirst ? theta : lrr;
    const string prefix = string(thetaFirst ? "theta" : "LRR") + " file line " + to_string(lineNum);
    switch (scan.fault) {
    case LineFault::Short:
      errorExit(prefix + " only contains " + to_string(scan.done) + " tokens; expected " + NStr);
    case LineFault::Invalid:
      errorExit(prefix + " has invalid entry in column " + to_string(scan.done + 1) + ": " +
                string(scan.tokBegin, scan.tokEnd));
    default:
      errorExit(prefix + " has out-of-bounds entry in column " + to_string(scan.done + 1) + ": " +
                string(scan.tokBegin, scan.tokEnd));
    }
  }

  void writeSampleStats(const string &sampleStatsFile, const vector<uint64> &sampleMissingLRR,
                        const vector<uint64> &sampleMissingTheta, const vector<uint64> &sampleMissingGeno,
                        const vector<string> &IDpairs, uint64 M, uint64 N) {
    FileUtils::AutoGzOfstream fout;
    fout.openOrExit(sampleStatsFile, std::ios::out);
    fout << "FID\tIID\tmissLRR\tmissTheta\tmissGeno" << endl;
    uint64 highMissLRR = 0, highMissTheta = 0, highMissGeno = 0;
    double tenth = 0.1 * (double) M;
    string row;
    for (uint64 n = 0; n < N; n++) {
      // Strict: a sample missing exactly a tenth is not counted.
      highMissLRR += (double) sampleMissingLRR[n] > tenth;
      highMissTheta += (double) sampleMissingTheta[n] > tenth;
      highMissGeno += (double) sampleMissingGeno[n] > tenth;
      row.assign(IDpairs[n]).append("\t");
      TableText::appendDouble(row, (double) sampleMissingLRR[n] / (double) M);
      row.append("\t");
      TableText::appendDouble(row, (double) sampleMissingTheta[n] / (double) M);
      row.append("\t");
      TableText::appendDouble(row, (double) sampleMissingGeno[n] / (double) M);
      row.append("\n");
      fout << row;
    }
    fout.close();

    if (highMissLRR) cout << "WARNING: " << highMissLRR << " samples have >0.1 missing LRR " << endl;
    if (highMissTheta) cout << "WARNING: " << highMissTheta << " samples have >0.1 missing theta " << endl;
    if (highMissGeno) cout << "WARNING: " << highMissGeno << " samples have >0.1 missing genotypes " << endl;
    cout << endl << endl;
  }

}

void checkLRRtheta(const char *outPrefix, const char *lrrFile, const char *thetaFile,
                   const vector<string> &genotypingSetNames, const vector<int> &famIndToGenotypingSet,
                   const vector<string> &IDpairs, const vector<string> &snpStrs, uint64 M, uint64 N, FILE *finBed) {
  cout << "====> Checking LRR and theta files: " << lrrFile << " " << thetaFile << endl;
  cout << endl;

  const int S = genotypingSetNames.size();
  vector<double> setSizes(S);
  for (uint64 n = 0; n < N; n++) setSizes[famIndToGenotypingSet[n]] += 1;

  vector<uint64> sampleMissingLRR(N), sampleMissingTheta(N), sampleMissingGeno(N);
  uint64 ctrHighMissingLRR = 0, ctrHighMissingTheta = 0, ctrHighMissingGeno = 0, ctrHighLargeLRR = 0;
  uint64 ctrHomMinor5 = 0, ctrHomMinor5nonMonotonic = 0;
  uint64 ctrThetaNotNan = 0, ctrTheta01 = 0;

  FileUtils::AutoGzIfstream finLRR, finTheta;
  finLRR.openOrExit(lrrFile, std::ios::in);
  finTheta.openOrExit(thetaFile, std::ios::in);
  FileUtils::AutoGzOfstream foutSnpStats;
  foutSnpStats.openOrExit(string(outPrefix) + ".snp_stats.txt.gz", std::ios::out);
  foutSnpStats << "snpID\tgenotypingSet";
  for (int g = 0; g < 3; g++)
    for (const char *col : {"n", "muTheta", "muLRR", "stdTheta", "stdLRR", "rho"}) foutSnpStats << "\t" << col << g;
  foutSnpStats << "\tfracMissLRR\tfracMissTheta\tfracMissGeno\tfracLargeLRR" << endl;

  const uint64 bytesPerRow = bedBytesPerRow(N);
  // At least one byte, so that N = 0 does not depend on what malloc(0) returns.
  uchar *bedLineIn = (uchar *) malloc(bytesPerRow ? bytesPerRow : 1);
  if (bedLineIn == NULL)
    hardStop("bedLineIn != NULL", "allocating the BED row buffer of " + to_string(bytesPerRow) + " bytes");
  // Freed however the check ends: the fuzz build survives its failures.
  unique_ptr<uchar, void (*)(void *)> bedLineOwner(bedLineIn, free);

  const string NStr = to_string(N);
  MatrixLines lrrLine(finLRR), thetaLine(finTheta);
  string row;
  vector<double> lrrVals(N), thetaVals(N);
  vector<uchar> genos(4 * bytesPerRow);
  EntryShape lrrShape, thetaShape;
  vector<ClusterSums> clusterSumsAll;
  vector<uint64> ctrMissingLRR, ctrMissingTheta, ctrMissingGeno, ctrLargeLRR;
  for (uint64 m = 0; m < M; m++) {
    if ((m + 1) % 100 == 0) cout << "." << flush;

    if (!lrrLine.next()) errorExit("LRR file only contains " + to_string(m) + " lines; expected " + to_string(M));
    if (!thetaLine.next())
      errorExit("theta file only contains " + to_string(m) + " lines; expected " + to_string(M));

    // Each line is converted whole first; the first fault of either decides the error, taken column
    // by column as the entries pair up.
    const LineScan lrrScan = convertLine<false>(lrrLine.pos, lrrLine.end, N, lrrVals.data(), ctrTheta01, lrrShape);
    const LineScan thetaScan =
        convertLine<true>(thetaLine.pos, thetaLine.end, N, thetaVals.data(), ctrTheta01, thetaShape);
    if (lrrScan.done < N || thetaScan.done < N) reportLineFault(m + 1, lrrScan, thetaScan, NStr);
    const char *extraBegin, *extraEnd;
    if (nextToken(lrrLine.pos, lrrLine.end, extraBegin, extraEnd))
      errorExit("LRR file line " + to_string(m + 1) + " contains more than " + NStr + " tokens");
    if (nextToken(thetaLine.pos, thetaLine.end, extraBegin, extraEnd))
      errorExit("theta file line " + to_string(m + 1) + " contains more than " + NStr + " tokens");

    clusterSumsAll.assign(S, ClusterSums());
    ctrMissingLRR.assign(S, 0);
    ctrMissingTheta.assign(S, 0);
    ctrMissingGeno.assign(S, 0);
    ctrLargeLRR.assign(S, 0);

    // Sequential read: openCheckBed left the handle at row 0, and its size check guarantees every row.
    size_t got = fread(bedLineIn, 1, bytesPerRow, finBed);
    (void) got;

    bedRowGenos(bedLineIn, N, genos.data());

    uint64 thetaMissing = 0;
    const double *lrrs = lrrVals.data(), *thetas = thetaVals.data();
    for (uint64 n = 0; n < N; n++) {
      const double lrr = lrrs[n], theta = thetas[n];
      const int s = famIndToGenotypingSet[n];
      const int g = genos[n];
      // Missing values are rare: one predictable test for all three. Theta is never infinite,
      // so the sum is NaN exactly when one of the two is.
      if (__builtin_expect(std::isnan(lrr + theta) || g > 2, 0)) {
        if (std::isnan(lrr)) {
          ctrMissingLRR[s]++;
          sampleMissingLRR[n]++;
        }
        if (std::isnan(theta)) {
          ctrMissingTheta[s]++;
          sampleMissingTheta[n]++;
          thetaMissing++;
        }
        if (g > 2) {
          ctrMissingGeno[s]++;
          sampleMissingGeno[n]++;
        }
        if (std::fabs(lrr) > 2) ctrLargeLRR[s]++; // false for NaN
        continue;
      }
      if (std::fabs(lrr) > 2) ctrLargeLRR[s]++;

      ClusterSums &cs = clusterSumsAll[s];
      cs.num[g]++;
      cs.sumX[g] += theta;
      cs.sumY[g] += lrr;
      cs.sumXX[g] += sq(theta);
      cs.sumXY[g] += lrr * theta;
      cs.sumYY[g] += sq(lrr);
    }
    ctrThetaNotNan += N - thetaMissing;

    for (int s = 0; s < S; s++) {
      const ClusterSums &cs = clusterSumsAll[s];
      row.assign(snpStrs[m]).append("\t").append(genotypingSetNames[s]);
      for (int g = 0; g < 3; g++) {
        // No guards: small classes give NaN or infinities, which is what the table should show.
        const int cnt = cs.num[g];
        const double muTheta = cs.sumX[g] / cnt;
        const double muLRR = cs.sumY[g] / cnt;
        const double stdTheta = sqrt((cs.sumXX[g] - muTheta * cs.sumX[g]) / (cnt - 1));
        const double stdLRR = sqrt((cs.sumYY[g] - muLRR * cs.sumY[g]) / (cnt - 1));
        const double rho = (cs.sumXY[g] - muLRR * cs.sumX[g]) / ((cnt - 1) * stdTheta * stdLRR);
        row.append("\t");
        TableText::appendInt(row, cnt);
        for (double x : {muTheta, muLRR, stdTheta, stdLRR, rho}) {
          row.append("\t");
          TableText::appendDouble(row, x);
        }
      }
      const double fracMissLRR = ctrMissingLRR[s] / setSizes[s];
      const double fracMissTheta = ctrMissingTheta[s] / setSizes[s];
      const double fracMissGeno = ctrMissingGeno[s] / setSizes[s];
      const double fracLargeLRR = ctrLargeLRR[s] / setSizes[s];
      for (double x : {fracMissLRR, fracMissTheta, fracMissGeno, fracLargeLRR}) {
        row.append("\t");
        TableText::appendDouble(row, x);
      }
      // No flush per row: the compressed bytes are the same, the flush through the chain is only cost.
      row.append("\n");
      foutSnpStats << row;

      if (cs.num[0] > 4 && cs.num[1] > 4 && cs.num[2] > 4) {
        ctrHomMinor5++;
        double muX[3];
        for (int g = 0; g < 3; g++) muX[g] = cs.sumX[g] / cs.num[g];
        // Equal neighbouring means count as in order.
        if ((muX[2] - muX[1]) * (muX[1] - muX[0]) < 0) ctrHomMinor5nonMonotonic++;
      }
      // All missing (fraction 1) is a set without data there, not high missingness.
      ctrHighMissingLRR += inRange(fracMissLRR, 0.1, 0.999999);
      ctrHighMissingTheta += inRange(fracMissTheta, 0.1, 0.999999);
      ctrHighMissingGeno += inRange(fracMissGeno, 0.1, 0.999999);
      ctrHighLargeLRR += inRange(fracLargeLRR, 0.01, 1);
    }
  }
  cout << endl;

  // Only white space may follow the last variant's line.
  if (lrrLine.moreWords()) errorExit("LRR file contains more than " + to_string(M) + " lines");
  if (thetaLine.moreWords()) errorExit("theta file contains more than " + to_string(M) + " lines");

  finLRR.close();
  finTheta.close();
  foutSnpStats.close();

  const uint64 pairs = M * (uint64) S;
  if (ctrHomMinor5nonMonotonic > 0)
    cout << "WARNING: " << ctrHomMinor5nonMonotonic << " of " << ctrHomMinor5
         << " clusters with hom-minor count >= 5 have non-monotonic theta values" << endl;
  if (ctrHighMissingLRR > 0)
    cout << "WARNING: " << ctrHighMissingLRR << " of " << pairs
         << " SNP x genotypingSet pairs have high LRR missingness >=0.1 and <1" << endl;
  if (ctrHighMissingTheta > 0)
    cout << "WARNING: " << ctrHighMissingTheta << " of " << pairs
         << " SNP x genotypingSet pairs have high theta missingness >=0.1 and <1" << endl;
  if (ctrHighMissingGeno > 0)
    cout << "WARNING: " << ctrHighMissingGeno << " of " << pairs
         << " SNP x genotypingSet pairs have high genotype missingness >=0.1 and <1" << endl;
  if (ctrHighLargeLRR > 0)
    cout << "WARNING: " << ctrHighLargeLRR << " of " << pairs << " SNP x genotypingSet pairs have >1% frequency of |LRR|>2"
         << endl;
  // With no theta value present there is no share to report.
  if (ctrThetaNotNan > 0 && (double) ctrTheta01 >= (double) ctrThetaNotNan * 0.001)
    cout << "WARNING: " << (double) ctrTheta01 / (double) ctrThetaNotNan << " of theta values are 0 or 1" << endl;

  writeSampleStats(string(outPrefix) + ".sample_stats.txt.gz", sampleMissingLRR, sampleMissingTheta,
                   sampleMissingGeno, IDpairs, M, N);
}
