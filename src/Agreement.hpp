#ifndef AGREEMENT_HPP
#define AGREEMENT_HPP

#include <string>

#include "Helpers.hpp"
#include "TableText.hpp"
#include "Types.hpp"

// Agreement of array genotypes (X) with a second genotype source (Y) at one variant:
// allele frequencies of both and the squared correlation r2. Shared by the phased and
// imputed checks so both report the same statistic.
struct AgreementSums {
  double num = 0, sumX = 0, sumY = 0, sumXX = 0, sumXY = 0, sumYY = 0;

  void add(double X, double Y) {
    num += 1;
    sumX += X;
    sumY += Y;
    sumXX += X * X;
    sumXY += X * Y;
    sumYY += Y * Y;
  }
  // Array genotypes summed exactly in integers; the other source's sums in floating point, added
  // in sample order (dosages).
  static AgreementSums fromExactArraySums(uint64 num, uint64 sumX, uint64 sumXX, double sumY, double sumXY,
                                          double sumYY) {
    AgreementSums s;
    s.num = (double) num;
    s.sumX = (double) sumX;
    s.sumXX = (double) sumXX;
    s.sumY = sumY;
    s.sumXY = sumXY;
    s.sumYY = sumYY;
    return s;
  }

  // Both genotypes whole (0, 1 or 2): pairs[g][h] counts the samples with array genotype g and
  // other genotype h, and every sum is a whole number, the same double that adding up sample by
  // sample gives. Row and column 3 (missing) are left out.
  static AgreementSums fromPairCounts(const uint64 pairs[4][4]) {
    AgreementSums s;
    for (uint64 g = 0; g < 3; g++)
      for (uint64 h = 0; h < 3; h++) {
        const uint64 c = pairs[g][h];
        s.num += (double) c;
        s.sumX += (double) (c * g);
        s.sumY += (double) (c * h);
        s.sumXX += (double) (c * g * g);
        s.sumXY += (double) (c * g * h);
        s.sumYY += (double) (c * h * h);
      }
    return s;
  }

  double AF() const { return sumX / (2 * num); }
  // AFphased for haplotypes, AFimp for dosages.
  double AFother() const { return sumY / (2 * num); }
  // Raw-sum form on purpose: no centring and no zero guard, so a monomorphic or empty
  // variant gives NaN (or inf) rather than a made-up value.
  double r2() const {
    return sq(num * sumXY - sumX * sumY) / ((num * sumXX - sq(sumX)) * (num * sumYY - sq(sumY)));
  }
};

// The end of every agreement table row: "\tAF\tAFother\tr2\n".
inline void appendAgreement(std::string &row, double AF, double AFother, double r2) {
  for (double x : {AF, AFother, r2}) {
    row.append("\t");
    TableText::appendDouble(row, x);
  }
  row.append("\n");
}

// NaN compares false, so an undefined r2 is never counted as low.
inline bool isLowR2(double r2) { return r2 < 0.9; }

#endif
