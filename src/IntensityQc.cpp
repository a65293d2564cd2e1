#include "IntensityQc.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>


using namespace std;
using namespace IntensityQcUnits;

namespace {

  // To the nearest whole unit, halves away from zero: the same on every platform and quick.
  inline int64_t units(double x, double scale) { return (int64_t) (x * scale + std::copysign(0.5, x)); }


  // The loops over the samples without branches on the data: genotypes, theta's side of the het
  // cluster and missing values come in no predictable order, and a mispredicted branch per entry
  // would cost more than doing every update with a mask of 0 or all ones. Every value in units
  // fits 32 bits (|LRR| <= 8 is 32768, BAF and x at most 65536, y within [-65536, 131072]) and so
  // does every masked product but the squares of BAF and x, taken unsigned; the sums are 64 bits.
  // Rounding by truncation of v + 0.5 (or - 0.5) is the same in 32 bits as in 64 for such values.
  // Contiguous arrays, no gather and no aliasing: the compiler vectorises them.
  constexpr int32_t NO_LRR = INT32_MIN;

// The loops again in an AVX2 build, chosen at load time where the processor has it: twice the
// lanes. Integer sums and IEEE double arithmetic without fused multiply-add (the avx2 target does
// not enable it), so both builds give the same bits. They vectorise only because this file is
// compiled with -fno-trapping-math (see CMakeLists.txt): nothing here reads the FP exception flags.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define CI_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define CI_VECTOR_CLONES
#endif

  // The BAF of each sample from its set's coefficients, for up to MAX_SELECT sets: the sample's
  // coefficients are selected from the few sets' without a gather, so the loop vectorises.
  constexpr size_t MAX_SELECT = 4;
  struct SetCoefficients {
    double m1[MAX_SELECT], k0[MAX_SELECT], c0[MAX_SELECT], k1[MAX_SELECT], c1[MAX_SELECT];
    int32_t valid[MAX_SELECT];
  };

  // The chosen of four values, by s (0 to 3) without a branch or a load.
  // s as a double: compares and selects of one width, which the compiler vectorises.
  inline double pick(double s, double a, double b, double c, double d) {
    return s == 0 ? a : s == 1 ? b : s == 2 ? c : d;
  }

  CI_VECTOR_CLONES
  void selectedBafs(int N, const double *__restrict theta, const int *__restrict setOf, const SetCoefficients &k,
                    double *__restrict baf, int32_t *__restrict withBaf) {
    // In locals, so that the compiler keeps them in registers rather than loading under a mask.
    const double m10 = k.m1[0], m11 = k.m1[1], m12 = k.m1[2], m13 = k.m1[3];
    const double k00 = k.k0[0], k01 = k.k0[1], k02 = k.k0[2], k03 = k.k0[3];
    const double c00 = k.c0[0], c01 = k.c0[1], c02 = k.c0[2], c03 = k.c0[3];
    const double k10 = k.k1[0], k11 = k.k1[1], k12 = k.k1[2], k13 = k.k1[3];
    const double c10 = k.c1[0], c11 = k.c1[1], c12 = k.c1[2], c13 = k.c1[3];
    const double v0 = k.valid[0], v1 = k.valid[1], v2 = k.valid[2], v3 = k.valid[3];
    for (int n = 0; n < N; n++) {
      const double s = setOf[n];
      const double m1 = pick(s, m10, m11, m12, m13), k0 = pick(s, k00, k01, k02, k03);
      const double c0 = pick(s, c00, c01, c02, c03), k1 = pick(s, k10, k11, k12, k13);
      const double c1 = pick(s, c10, c11, c12, c13);
      const double th = theta[n];
      const bool thetaOk = th == th;
      const double t = thetaOk ? th : m1; // finite: an invalid set's coefficients are 0
      const bool low = (t - m1) * k0 < 0;
      baf[n] = low ? k0 * t + c0 : k1 * t + c1;
      withBaf[n] = -(int32_t) (thetaOk & (pick(s, v0, v1, v2, v3) != 0));
    }
  }

  CI_VECTOR_CLONES
  void lrrPairs(int N, const double *__restrict lrr, int32_t *__restrict prev, uint32_t *__restrict nPairs,
                int64_t *__restrict sumA, int64_t *__restrict sumB, int64_t *__restrict sumSqA,
                int64_t *__restrict sumSqB, int64_t *__restrict sumAB) {
    for (int n = 0; n < N; n++) {
      const double l = lrr[n];
      const bool lrrOk = l == l;
      const double lc = std::max(-LRR_LIMIT, std::min(LRR_LIMIT, lrrOk ? l : 0.0));
      const int32_t b = (int32_t) (lc * LRR + std::copysign(0.5, lc));
      const int32_t a = prev[n];
      const int32_t pair = -(int32_t) (lrrOk & (a != NO_LRR));
      const int32_t am = a & pair, bm = b & pair;
      nPairs[n] -= pair;
      sumA[n] += am;
      sumB[n] += bm;
      sumSqA[n] += am * am;
      sumSqB[n] += bm * bm;
      sumAB[n] += am * bm;
      prev[n] = lrrOk ? b : NO_LRR;
    }
  }

  CI_VECTOR_CLONES
  void bafSums(int N, const uchar *__restrict genos, const double *__restrict baf,
               const int32_t *__restrict withBaf, int32_t homOk, int32_t x0, int32_t x2, int32_t expHet,
               uint32_t *__restrict nCalled, uint32_t *__restrict nHet, uint32_t *__restrict nHetBaf,
               int64_t *__restrict sumHetBaf, int64_t *__restrict sumSqHetBaf, uint32_t *__restrict nHomBaf,
               int64_t *__restrict sumX, int64_t *__restrict sumSqX, int64_t *__restrict sumY,
               int64_t *__restrict sumXY, int64_t *__restrict sumExpHet, int64_t *__restrict sumSqY) {
    for (int n = 0; n < N; n++) {
      const int32_t g = genos[n];
      const double f = baf[n];
      const int32_t called = -(int32_t) (g <= 2), isHet = -(int32_t) (g == 1);
      nCalled[n] -= called;
      nHet[n] -= isHet;
      // The heterozygous calls expected of the sample under Hardy-Weinberg (on X outside its
      // pseudo-autosomal parts, against the observed ones, the sex check's inbreeding coefficient).
      sumExpHet[n] += expHet & called;
      const int32_t with = withBaf[n] & called;
      const int32_t het = with & isHet;
      // Clamped to [0, 1]: never negative, so + 0.5 rounds.
      const int32_t h = (int32_t) (std::max(0.0, std::min(1.0, f)) * BAF + 0.5) & het;
      nHetBaf[n] -= het;
      sumHetBaf[n] += h;
      sumSqHetBaf[n] += (int64_t) ((uint64_t) (uint32_t) h * (uint32_t) h);
      // A contaminant's DNA pulls a homozygote's BAF towards the other allele by the fraction
      // times that allele's frequency: y = c x + background. Not clamped: at the cluster the
      // clamp would cut off half the noise and bend the line at low fractions.
      const int32_t hom = with & ~isHet & homOk;
      const bool two = g == 2;
      const double share = std::max(Y_LOW, std::min(Y_HIGH, two ? 1 - f : f));
      const int32_t y = (int32_t) (share * BAF + std::copysign(0.5, share)) & hom;
      const int32_t x = (two ? x2 : x0) & hom;
      nHomBaf[n] -= hom;
      sumX[n] += x;
      sumSqX[n] += (int64_t) ((uint64_t) (uint32_t) x * (uint32_t) x);
      sumY[n] += y;
      sumSqY[n] += (int64_t) y * y;
      sumXY[n] += (int64_t) x * y;
    }
  }

}

const char *const IntensitySums::COLUMNS[NUM_COLUMNS] = {
    "nCalled",   "nHet",         "nHetBaf",      "sumHetBaf65536", "sumSqHetBaf65536", "nHomBaf",
    "sumX65536", "sumSqX65536",  "sumY65536",    "sumXY65536",     "nLrrPairs",        "sumLrrA4096",
    "sumLrrB4096", "sumSqLrrA4096", "sumSqLrrB4096", "sumLrrAB4096", "sumExpHet65536", "sumSqY65536"};

void IntensitySums::values(int64_t out[NUM_COLUMNS]) const {
  const int64_t v[] = {(int64_t) nCalled, (int64_t) nHet, (int64_t) nHetBaf, sumHetBaf, sumSqHetBaf,
                       (int64_t) nHomBaf, sumX, sumSqX, sumY, sumXY, (int64_t) nLrrPairs, sumA, sumB,
                       sumSqA, sumSqB, sumAB, sumExpHet, sumSqY};
  static_assert(sizeof v / sizeof v[0] == NUM_COLUMNS, "one value per column");
  copy(v, v + NUM_COLUMNS, out);
}

void IntensitySums::addAll(const IntensitySums &o) {
  nCalled += o.nCalled, nHet += o.nHet;
  nHetBaf += o.nHetBaf, sumHetBaf += o.sumHetBaf, sumSqHetBaf += o.sumSqHetBaf;
  nHomBaf += o.nHomBaf, sumX += o.sumX, sumSqX += o.sumSqX, sumY += o.sumY, sumXY += o.sumXY;
  nLrrPairs += o.nLrrPairs, sumA += o.sumA, sumB += o.sumB, sumSqA += o.sumSqA, sumSqB += o.sumSqB,
      sumAB += o.sumAB;
  sumExpHet += o.sumExpHet;
  sumSqY += o.sumSqY;
}

// The genome-wide workflow recombines the sums with the same formulas
// (workflow/scripts/merge_tables.py): a change here must be made there too. Integers up to the
// last step, so a constant value gives exactly zero spread.
IntensityQcStats intensityQcStats(const IntensitySums &s) {
  const double NaN = numeric_limits<double>::quiet_NaN();
  IntensityQcStats r{NaN, NaN, NaN, (double) s.sumExpHet / BAF};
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

IntensitySums IntensityQc::sumsOf(uint64 n) const {
  int64_t v[IntensitySums::NUM_COLUMNS];
  for (int c = 0; c < IntensitySums::NUM_COLUMNS; c++)
    v[c] = IS_COUNT[c] ? (int64_t) counts[(size_t) SLOT[c] * N + n] : cols[(size_t) SLOT[c] * N + n];
  IntensitySums s;
  s.nCalled = v[0], s.nHet = v[1], s.nHetBaf = v[2], s.sumHetBaf = v[3], s.sumSqHetBaf = v[4];
  s.nHomBaf = v[5], s.sumX = v[6], s.sumSqX = v[7], s.sumY = v[8], s.sumXY = v[9];
  s.nLrrPairs = v[10], s.sumA = v[11], s.sumB = v[12], s.sumSqA = v[13], s.sumSqB = v[14], s.sumAB = v[15];
  s.sumExpHet = v[16];
  s.sumSqY = v[17];
  return s;
}

void IntensityQc::finish(bool keepSums) {
  done.resize(N);
  for (uint64 n = 0; n < N; n++) {
    const IntensitySums s = sumsOf(n);
    done[n] = {s.nCalled, s.nHet, intensityQcStats(s)};
  }
  vector<int32_t>().swap(prevLrr);
  vector<double>().swap(bafs);
  vector<int32_t>().swap(withBafs);
  if (!keepSums) {
    vector<int64_t>().swap(cols);
    vector<uint32_t>().swap(counts);
  }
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
  VariantPlan plan;
  planVariant(m, plan);
  addSamples(plan, 0, N, lrr, theta, genos, famIndToSet);
}

void IntensityQc::planVariant(uint64 m, VariantPlan &plan) {
  plan.chromosomeStart = nextStart < chromosomeStarts.size() && chromosomeStarts[nextStart] == m;
  if (plan.chromosomeStart) nextStart++;
  // The allele frequency over the calls the clusters were made of.
  const double p = calls > 0 ? (double) copiesA1 / (double) calls / 2 : -1;
  plan.informative = P_LOW <= p && p <= P_HIGH;
  plan.x0 = (int32_t) units(p, BAF), plan.x2 = (int32_t) BAF - plan.x0; // the other allele's frequency
  plan.expHet = calls > 0 ? (int32_t) units(2 * p * (1 - p), BAF) : 0;
  calls = copiesA1 = 0;
  plan.sets = sets;
  if (m >= UINT32_MAX) throw std::length_error("more variants than the intensity QC counts hold");
}

// Without branches on the data: genotypes, theta's side of the het cluster and missing values
// come in no predictable order, and a mispredicted branch per entry would cost more than doing
// every update with a mask of 0 or all ones. Every value in units fits 32 bits (|LRR| <= 8 is
// 32768, BAF and x at most 65536, y within [-65536, 131072]) and so does every masked product
// but the squares of BAF and x, taken unsigned; the sums are 64 bits. Rounding by truncation
// of x + 0.5 (or - 0.5) is the same in 32 bits as in 64 for such values. The sets' BAF is looked
// up in a loop of its own, so that the two loops with the sums have no gather and vectorise.
void IntensityQc::addSamples(const VariantPlan &plan, uint64 lo, uint64 hi, const double *lrr, const double *theta,
                             const uchar *genos, const vector<int> &famIndToSet) {
  if (hi <= lo) return;
  if (plan.chromosomeStart) fill(prevLrr.begin() + lo, prevLrr.begin() + hi, NO_LRR);
  const int n = (int) (hi - lo);
  // The sample range's part of every column.
  auto cnt = [&](int c) { return count(c) + lo; };
  auto sum = [&](int c) { return col(c) + lo; };
  lrrPairs(n, lrr + lo, prevLrr.data() + lo, cnt(10), sum(11), sum(12), sum(13), sum(14), sum(15));
  double *baf = bafs.data() + lo;
  int32_t *withBaf = withBafs.data() + lo;
  const int *setOf = famIndToSet.data() + lo;
  if (plan.sets.size() <= MAX_SELECT) {
    SetCoefficients k{};
    for (size_t s = 0; s < plan.sets.size(); s++) {
      const SetBaf &b = plan.sets[s];
      k.m1[s] = b.m1, k.k0[s] = b.k0, k.c0[s] = b.c0, k.k1[s] = b.k1, k.c1[s] = b.c1, k.valid[s] = -(int32_t) b.valid;
    }
    selectedBafs(n, theta + lo, setOf, k, baf, withBaf);
  } else {
    const SetBaf *sets = plan.sets.data();
    const double *th0 = theta + lo;
    for (int i = 0; i < n; i++) {
      const SetBaf &set = sets[setOf[i]];
      const double th = th0[i];
      const bool thetaOk = th == th;
      // set(t) without the branch on theta's side of the het cluster, which would be a coin toss.
      const double t = thetaOk ? th : set.m1; // finite: an invalid set's coefficients are 0
      const double lowBaf = set.k0 * t + set.c0, highBaf = set.k1 * t + set.c1;
      const uint64_t low = -(uint64_t) ((t - set.m1) * set.k0 < 0);
      uint64_t lw, hw;
      memcpy(&lw, &lowBaf, 8);
      memcpy(&hw, &highBaf, 8);
      const uint64_t bits = (lw & low) | (hw & ~low);
      memcpy(&baf[i], &bits, 8);
      withBaf[i] = -(int32_t) (set.valid & thetaOk);
    }
  }
  bafSums(n, genos + lo, baf, withBaf, plan.informative ? -1 : 0, plan.x0, plan.x2, plan.expHet, cnt(0), cnt(1),
          cnt(2), sum(3), sum(4), cnt(5), sum(6), sum(7), sum(8), sum(9), sum(16), sum(17));
}
