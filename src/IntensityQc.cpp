#include "IntensityQc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "FileUtils.hpp"
#include "StringUtils.hpp"
#include "Tokens.hpp"

using namespace std;
using namespace IntensityQcUnits;

namespace {

  // To the nearest whole unit, halves away from zero: the same on every platform and quick.
  inline int64_t units(double x, double scale) { return (int64_t) (x * scale + std::copysign(0.5, x)); }

}

const char *const IntensitySums::COLUMNS[NUM_COLUMNS] = {
    "nCalled",   "nHet",         "nHetBaf",      "sumHetBaf65536", "sumSqHetBaf65536", "nHomBaf",
    "sumX65536", "sumSqX65536",  "sumY65536",    "sumXY65536",     "nLrrPairs",        "sumLrrA4096",
    "sumLrrB4096", "sumSqLrrA4096", "sumSqLrrB4096", "sumLrrAB4096"};

void IntensitySums::values(int64_t out[NUM_COLUMNS]) const {
  const int64_t v[] = {(int64_t) nCalled, (int64_t) nHet, (int64_t) nHetBaf, sumHetBaf, sumSqHetBaf,
                       (int64_t) nHomBaf, sumX, sumSqX, sumY, sumXY, (int64_t) nLrrPairs, sumA, sumB,
                       sumSqA, sumSqB, sumAB};
  static_assert(sizeof v / sizeof v[0] == NUM_COLUMNS, "one value per column");
  copy(v, v + NUM_COLUMNS, out);
}

void IntensitySums::addAll(const IntensitySums &o) {
  nCalled += o.nCalled, nHet += o.nHet;
  nHetBaf += o.nHetBaf, sumHetBaf += o.sumHetBaf, sumSqHetBaf += o.sumSqHetBaf;
  nHomBaf += o.nHomBaf, sumX += o.sumX, sumSqX += o.sumSqX, sumY += o.sumY, sumXY += o.sumXY;
  nLrrPairs += o.nLrrPairs, sumA += o.sumA, sumB += o.sumB, sumSqA += o.sumSqA, sumSqB += o.sumSqB,
      sumAB += o.sumAB;
}

// The genome-wide workflow recombines the sums with the same formulas
// (workflow/scripts/merge_tables.py): a change here must be made there too. Integers up to the
// last step, so a constant value gives exactly zero spread.
IntensityQcStats intensityQcStats(const IntensitySums &s) {
  const double NaN = numeric_limits<double>::quiet_NaN();
  IntensityQcStats r{NaN, NaN, NaN};
  typedef __int128 I;

  if (s.nHetBaf > 1) {
    const I n = s.nHetBaf;
    const I var = n * s.sumSqHetBaf - (I) s.sumHetBaf * s.sumHetBaf; // n (n - 1) var * 65536^2
    r.sdBafHet = sqrt((double) var / ((double) n * (double) (n - 1))) / BAF;
  }

  // Least squares slope of y on x, with an intercept for the array's background.
  if (s.nHomBaf >= MIN_CONTAMINATION_CALLS) {
    const I n = s.nHomBaf;
    const I sxx = n * s.sumSqX - (I) s.sumX * s.sumX;
    const I sxy = n * s.sumXY - (I) s.sumX * s.sumY;
    if (sxx > 0) r.contamination = (double) sxy / (double) sxx;
  }

  if (s.nLrrPairs > 1) {
    const I n = s.nLrrPairs;
    const I saa = n * s.sumSqA - (I) s.sumA * s.sumA;
    const I sbb = n * s.sumSqB - (I) s.sumB * s.sumB;
    const I sab = n * s.sumAB - (I) s.sumA * s.sumB;
    if (saa > 0 && sbb > 0) r.lrrAutocorr = (double) sab / sqrt((double) saa * (double) sbb);
  }
  return r;
}

void IntensityQc::finish(bool keepSums) {
  done.resize(sums.size());
  for (size_t n = 0; n < sums.size(); n++) done[n] = {sums[n].nCalled, sums[n].nHet, intensityQcStats(sums[n])};
  vector<int32_t>().swap(prevLrr);
  if (!keepSums) vector<IntensitySums>().swap(sums);
}

void IntensityQc::readChromosomes(const string &bimFile) {
  FileUtils::AutoGzIfstream fin;
  fin.openOrExit(bimFile, std::ios::in);
  string line, prev;
  string_view tokens[1];
  vector<uint64> starts;
  for (uint64 m = 0; getline(fin, line); m++) {
    splitWords(line, tokens, 1);
    if (m > 0 && tokens[0] != prev) starts.push_back(m);
    prev.assign(tokens[0]);
  }
  fin.close();
  setChromosomeStarts(std::move(starts));
}

IntensityQc::SetBaf IntensityQc::setBaf(const int64_t num[3], const double sumTheta[3]) {
  SetBaf b;
  if (num[0] < MIN_CLASS_CALLS || num[1] < MIN_CLASS_CALLS || num[2] < MIN_CLASS_CALLS) return b;
  const double m0 = sumTheta[0] / num[0], m1 = sumTheta[1] / num[1], m2 = sumTheta[2] / num[2];
  if (!((m0 < m1 && m1 < m2) || (m0 > m1 && m1 > m2))) return b;
  b.valid = true;
  b.m1 = m1;
  // 0.5 (theta - m0) / (m1 - m0) on m0's side of m1, 0.5 + 0.5 (theta - m1) / (m2 - m1) on m2's.
  b.k0 = 0.5 / (m1 - m0);
  b.c0 = -m0 * b.k0;
  b.k1 = 0.5 / (m2 - m1);
  b.c1 = 0.5 - m1 * b.k1;
  return b;
}

void IntensityQc::setClusters(size_t s, const int64_t num[3], const double sumTheta[3]) {
  if (sets.size() <= s) sets.resize(s + 1);
  sets[s] = setBaf(num, sumTheta);
  calls += num[0] + num[1] + num[2];
  copiesA1 += num[1] + 2 * num[2];
}

void IntensityQc::addVariant(uint64 m, const double *lrr, const double *theta, const uchar *genos,
                             const vector<int> &famIndToSet) {
  const uint64 N = sums.size();
  if (nextStart < chromosomeStarts.size() && chromosomeStarts[nextStart] == m) {
    fill(prevLrr.begin(), prevLrr.end(), NO_LRR);
    nextStart++;
  }
  // The allele frequency over the calls the clusters were made of.
  const double p = calls > 0 ? (double) copiesA1 / (double) calls / 2 : -1;
  const bool informative = P_LOW <= p && p <= P_HIGH;
  const int64_t x0 = units(p, BAF), x2 = (int64_t) BAF - x0; // the other allele's frequency
  calls = copiesA1 = 0;

  // Without branches on the data: genotypes, theta's side of the het cluster and missing values
  // come in no predictable order, and a mispredicted branch per entry would cost more than doing
  // every update with a mask of 0 or all ones.
  const int64_t xOf[4] = {x0, 0, x2, 0};
  const double shareSign[4] = {1, 0, -1, 0}, shareOffset[4] = {0, 0, 1, 0};
  const int64_t homOk = informative ? -1 : 0;
  IntensitySums *out = sums.data();
  int32_t *prev = prevLrr.data();
  const SetBaf *setOf = sets.data();
  for (uint64 n = 0; n < N; n++) {
    IntensitySums &s = out[n];
    const double l = lrr[n];
    const bool lrrOk = l == l;
    const int64_t b = units(std::max(-LRR_LIMIT, std::min(LRR_LIMIT, lrrOk ? l : 0.0)), LRR);
    const int64_t a = prev[n];
    const int64_t pair = -(int64_t) (lrrOk & (a != NO_LRR));
    s.nLrrPairs -= pair;
    s.sumA += a & pair;
    s.sumB += b & pair;
    s.sumSqA += (a * a) & pair;
    s.sumSqB += (b * b) & pair;
    s.sumAB += (a * b) & pair;
    prev[n] = lrrOk ? (int32_t) b : NO_LRR;

    const int g = genos[n];
    const SetBaf &set = setOf[famIndToSet[n]];
    const double th = theta[n];
    const bool thetaOk = th == th;
    const double baf = set(thetaOk ? th : set.m1); // finite: an invalid set's coefficients are 0
    const int64_t withBaf = -(int64_t) (g <= 2 && set.valid && thetaOk);
    s.nCalled += g <= 2;
    s.nHet += g == 1;
    const int64_t het = withBaf & -(int64_t) (g == 1);
    const int64_t h = units(std::max(0.0, std::min(1.0, baf)), BAF);
    s.nHetBaf -= het;
    s.sumHetBaf += h & het;
    s.sumSqHetBaf += (h * h) & het;
    // A contaminant's DNA pulls a homozygote's BAF towards the other allele by the fraction
    // times that allele's frequency: y = c x + background. Not clamped: at the cluster the
    // clamp would cut off half the noise and bend the line at low fractions.
    const int64_t hom = withBaf & -(int64_t) (g != 1) & homOk;
    const double share = shareOffset[g] + shareSign[g] * baf;
    const int64_t y = units(std::max(Y_LOW, std::min(Y_HIGH, share)), BAF);
    const int64_t x = xOf[g];
    s.nHomBaf -= hom;
    s.sumX += x & hom;
    s.sumSqX += (x * x) & hom;
    s.sumY += y & hom;
    s.sumXY += (x * y) & hom;
  }
}
