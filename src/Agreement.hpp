#ifndef AGREEMENT_HPP
#define AGREEMENT_HPP

#include "Helpers.hpp"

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
  double AF() const { return sumX / (2 * num); }
  // AFphased for haplotypes, AFimp for dosages.
  double AFother() const { return sumY / (2 * num); }
  // Raw-sum form on purpose: no centring and no zero guard, so a monomorphic or empty
  // variant gives NaN (or inf) rather than a made-up value.
  double r2() const {
    return sq(num * sumXY - sumX * sumY) / ((num * sumXX - sq(sumX)) * (num * sumYY - sq(sumY)));
  }
};

// NaN compares false, so an undefined r2 is never counted as low.
inline bool isLowR2(double r2) { return r2 < 0.9; }

#endif
