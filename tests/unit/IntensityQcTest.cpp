#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "IntensityQc.hpp"

// Theta cluster centres by copies of the .bim's first allele, as arrays often have them: the
// class with two copies at low theta, so BAF runs against theta.
static const double CENTRE[3] = {0.96, 0.5, 0.04};

static double sq(double x) { return x * x; }

TEST(IntensityQc, BafBetweenTheClusterMeansEitherWayRound) {
  struct Case {
    int64_t num[3];
    double mean[3];
    bool valid;
  };
  const Case cases[] = {
      {{10, 10, 10}, {0.96, 0.5, 0.04}, true},   // theta falls with A1
      {{10, 10, 10}, {0.1, 0.4, 0.9}, true},     // theta rises with A1
      {{10, 4, 10}, {0.96, 0.5, 0.04}, false},   // a class too small for its mean
      {{10, 10, 10}, {0.96, 0.04, 0.5}, false},  // out of order
      {{10, 10, 10}, {0.5, 0.5, 0.04}, false},   // two classes at one place
  };
  for (const Case &c : cases) {
    double sum[3];
    for (int g = 0; g < 3; g++) sum[g] = c.mean[g] * c.num[g];
    const IntensityQc::SetBaf b = IntensityQc::setBaf(c.num, sum);
    ASSERT_EQ(b.valid, c.valid) << c.mean[0] << " " << c.mean[1] << " " << c.mean[2];
    if (!b.valid) continue;
    const double *m = c.mean;
    EXPECT_NEAR(b(m[0]), 0, 1e-12);
    EXPECT_NEAR(b(m[1]), 0.5, 1e-12);
    EXPECT_NEAR(b(m[2]), 1, 1e-12);
    EXPECT_NEAR(b(0.75 * m[0] + 0.25 * m[1]), 0.125, 1e-12);
    EXPECT_NEAR(b(0.5 * m[1] + 0.5 * m[2]), 0.75, 1e-12);
    // Beyond the outer means the nearer segment's line goes on (no clamp here).
    EXPECT_NEAR(b(m[0] - 0.1 * (m[1] - m[0])), -0.05, 1e-12);
  }
}

namespace {

  // A cohort whose sample 0 carries a fraction c of sample 1's DNA: its theta is
  // (1 - c) * its own centre + c * the contaminant's, plus noise; everyone else is clean. One
  // genotyping set; the clusters are the cohort's own. LRR: sample 0 white noise, sample 2 a
  // slow wave plus noise.
  struct Synthetic {
    uint64 N = 300;
    std::vector<int> sets = std::vector<int>(300, 0);
    std::mt19937_64 rng;
    explicit Synthetic(uint64_t seed) : rng(seed) {}

    void run(IntensityQc &qc, uint64 from, uint64 to, double c, double noise) {
      std::uniform_real_distribution<double> freq(0.02, 0.98), u(0, 1);
      std::normal_distribution<double> z(0, 1);
      std::vector<double> lrr(N), theta(N);
      std::vector<uchar> genos(N);
      for (uint64 m = from; m < to; m++) {
        const double p = freq(rng);
        for (uint64 n = 0; n < N; n++) genos[n] = (u(rng) < p) + (u(rng) < p);
        int64_t num[3] = {0, 0, 0};
        double sum[3] = {0, 0, 0};
        for (uint64 n = 0; n < N; n++) {
          const int g = genos[n];
          double centre = CENTRE[g];
          if (n == 0) centre = (1 - c) * centre + c * CENTRE[genos[1]];
          theta[n] = centre + noise * z(rng);
          lrr[n] = 0.15 * z(rng) + (n == 2 ? 0.2 * std::sin(m / 40.0) : 0);
          num[g]++;
          sum[g] += theta[n];
        }
        qc.setClusters(0, num, sum);
        qc.addVariant(m, lrr.data(), theta.data(), genos.data(), sets);
      }
    }
  };

}

// The slope recovers the planted fraction over the range that matters, with a clean sample near
// zero; with too few informative calls there is no estimate.
TEST(IntensityQc, ContaminationRecoveredFromSyntheticBaf) {
  for (double c : {0.0, 0.02, 0.05, 0.1, 0.2}) {
    Synthetic s(7);
    IntensityQc qc(s.N);
    s.run(qc, 0, 8000, c, 0.02);
    const IntensityQcStats st = intensityQcStats(qc.sumsOf(0));
    EXPECT_NEAR(st.contamination, c, 0.005) << c;
    EXPECT_NEAR(intensityQcStats(qc.sumsOf(3)).contamination, 0, 0.005);
    // Heterozygotes split by the contaminant's genotype: wider with more contamination.
    EXPECT_GT(st.sdBafHet, intensityQcStats(qc.sumsOf(3)).sdBafHet * (c >= 0.05 ? 1.2 : 0.8)) << c;
  }
  Synthetic s(7);
  IntensityQc qc(s.N);
  s.run(qc, 0, 300, 0.1, 0.02);
  ASSERT_GT(qc.sumsOf(0).nHomBaf, 0u);
  ASSERT_LT(qc.sumsOf(0).nHomBaf, IntensityQcUnits::MIN_CONTAMINATION_CALLS);
  EXPECT_TRUE(std::isnan(intensityQcStats(qc.sumsOf(0)).contamination));
}

// Calls, the BAF spread at heterozygotes, the regression's y and the autocorrelation against a
// direct computation.
TEST(IntensityQc, CountsSpreadAndAutocorrelationAreTheDirectValues) {
  const uint64 N = 2, M = 200;
  IntensityQc qc(N);
  qc.setChromosomeStarts({100}); // two chromosomes: no pair across the boundary
  const std::vector<int> sets = {0, 0};
  std::mt19937_64 rng(3);
  std::normal_distribution<double> z(0, 1);
  std::vector<double> a, b, hetBaf; // sample 0's LRR pairs and heterozygous BAFs
  int64_t nHom = 0, sumY = 0, sumSqY = 0; // its contamination regression's y, in 65536ths
  double prev = NAN;
  uint64 called = 0, het = 0;
  double expHet = 0; // in 65536ths, each variant's rounded once
  for (uint64 m = 0; m < M; m++) {
    if (m == 100) prev = NAN;
    // Sample 0: LRR an AR(1) series, missing at every 17th variant; genotype cycling, missing
    // at every 9th; sample 1 fills the clusters.
    const double l = m % 17 == 5 ? NAN : (std::isnan(prev) ? 0 : 0.7 * prev) + 0.1 * z(rng);
    if (!std::isnan(prev) && !std::isnan(l)) a.push_back(std::round(prev * 4096) / 4096), b.push_back(std::round(l * 4096) / 4096);
    prev = l;
    const uchar g = m % 9 == 4 ? 3 : m % 3;
    const double theta = g == 3 ? 0.3 : CENTRE[g] + 0.05 * z(rng);
    // The allele frequency changes from variant to variant: p = (10 + 2 n2) / (2 (20 + n2)).
    const int64_t n2 = 10 + (int64_t) (m % 7) * 13;
    const int64_t num[3] = {10, 10, n2};
    const double sum[3] = {9.6, 5.0, 0.04 * (double) n2};
    qc.setClusters(0, num, sum);
    const double p = (10.0 + 2.0 * (double) n2) / (2.0 * (20.0 + (double) n2));
    if (g < 3) expHet += std::round(2 * p * (1 - p) * 65536);
    const double lrr[2] = {l, 0}, th[2] = {theta, 0.5};
    const uchar genos[2] = {g, 1};
    qc.addVariant(m, lrr, th, genos, sets);
    called += g < 3;
    het += g == 1;
    if (g == 1) hetBaf.push_back(std::round(std::max(0.0, std::min(1.0, 0.5 + (theta - 0.5) / -0.92)) * 65536) / 65536);
    if (g == 0 || g == 2) { // every p here lies within [0.1, 0.9]: informative
      const double baf = IntensityQc::setBaf(num, sum)(theta), share = g == 2 ? 1 - baf : baf;
      const int64_t y = (int64_t) (std::max(-1.0, std::min(2.0, share)) * 65536 + std::copysign(0.5, share));
      nHom++, sumY += y, sumSqY += y * y;
    }
  }
  const IntensitySums s = qc.sumsOf(0);
  EXPECT_EQ(s.nCalled, called);
  EXPECT_EQ(s.nHet, het);
  EXPECT_EQ(s.nHetBaf, het);
  EXPECT_EQ(s.nLrrPairs, a.size());
  EXPECT_EQ(qc.sumsOf(1).nLrrPairs, M - 2);
  EXPECT_EQ(s.nHomBaf, (uint64) nHom);
  EXPECT_EQ(s.sumY, sumY);
  EXPECT_EQ(s.sumSqY, sumSqY);
  // The expected heterozygous calls: over sample 0's calls only, sample 1 called everywhere.
  EXPECT_EQ(s.sumExpHet, (int64_t) expHet);
  EXPECT_GT(qc.sumsOf(1).sumExpHet, s.sumExpHet);
  EXPECT_EQ(intensityQcStats(s).expHet, expHet / 65536);

  auto mean = [](const std::vector<double> &v) {
    double t = 0;
    for (double x : v) t += x;
    return t / v.size();
  };
  const double ma = mean(a), mb = mean(b), mh = mean(hetBaf);
  double sab = 0, saa = 0, sbb = 0, shh = 0;
  for (size_t i = 0; i < a.size(); i++) sab += (a[i] - ma) * (b[i] - mb), saa += sq(a[i] - ma), sbb += sq(b[i] - mb);
  for (double h : hetBaf) shh += sq(h - mh);
  const IntensityQcStats st = intensityQcStats(s);
  EXPECT_NEAR(st.lrrAutocorr, sab / std::sqrt(saa * sbb), 1e-12);
  EXPECT_GT(st.lrrAutocorr, 0.5);
  EXPECT_NEAR(st.sdBafHet, std::sqrt(shh / (hetBaf.size() - 1)), 1e-12);
  // Sample 1 is the same at every variant: no spread, no correlation.
  EXPECT_EQ(intensityQcStats(qc.sumsOf(1)).sdBafHet, 0);
  EXPECT_TRUE(std::isnan(intensityQcStats(qc.sumsOf(1)).lrrAutocorr));
}

// Two chromosomes checked apart and their sums added give exactly the sums, and so the
// statistics, of one run over both.
TEST(IntensityQc, SumsOfTwoChromosomesAddUpToOneRun) {
  Synthetic whole(11), first(11), second(11);
  IntensityQc one(whole.N), a(whole.N), b(whole.N);
  one.setChromosomeStarts({1500});
  whole.run(one, 0, 3000, 0.05, 0.03);
  first.run(a, 0, 1500, 0.05, 0.03);
  second.rng = first.rng; // the same data as the single run's second chromosome
  second.run(b, 1500, 3000, 0.05, 0.03);
  for (uint64 n = 0; n < whole.N; n++) {
    IntensitySums merged = a.sumsOf(n);
    merged.addAll(b.sumsOf(n));
    int64_t x[IntensitySums::NUM_COLUMNS], y[IntensitySums::NUM_COLUMNS];
    merged.values(x);
    one.sumsOf(n).values(y);
    ASSERT_EQ(std::vector<int64_t>(x, x + IntensitySums::NUM_COLUMNS),
              std::vector<int64_t>(y, y + IntensitySums::NUM_COLUMNS))
        << "sample " << n;
  }
  const IntensityQcStats w = intensityQcStats(one.sumsOf(2));
  EXPECT_GT(w.lrrAutocorr, 0.3); // the wave
  EXPECT_NEAR(intensityQcStats(one.sumsOf(0)).lrrAutocorr, 0, 0.1);
}

// Up to four genotyping sets take their BAF coefficients by selection, more by lookup: six sets
// that repeat three sets' clusters give every sample exactly the sums of the three-set run,
// with missing theta and a set without a BAF (too few calls in a class) among them.
TEST(IntensityQc, ManySetsGiveTheSumsOfFew) {
  const uint64 N = 240;
  std::vector<int> three(N), six(N);
  for (uint64 n = 0; n < N; n++) three[n] = n % 3, six[n] = n % 3 + 3 * (n % 2);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> z(0, 1);
  IntensityQc few(N), many(N);
  std::vector<double> lrr(N), theta(N);
  std::vector<uchar> genos(N);
  for (uint64 m = 0; m < 400; m++) {
    const double p = 0.05 + 0.9 * u(rng);
    int64_t num[3][3] = {};
    double sum[3][3] = {};
    for (uint64 n = 0; n < N; n++) {
      const int g = u(rng) < 0.02 ? 3 : (u(rng) < p) + (u(rng) < p);
      genos[n] = g;
      theta[n] = u(rng) < 0.01 ? std::nan("") : (g == 3 ? u(rng) : CENTRE[g] + 0.04 * z(rng));
      lrr[n] = u(rng) < 0.01 ? std::nan("") : 0.2 * z(rng);
      if (g < 3 && theta[n] == theta[n] && !(m % 7 == 0 && n % 3 == 2)) { // set 2 sometimes without BAF
        num[n % 3][g]++;
        sum[n % 3][g] += theta[n];
      }
    }
    for (size_t s = 0; s < 3; s++) few.setClusters(s, num[s], sum[s]);
    for (size_t s = 0; s < 6; s++) many.setClusters(s, num[s % 3], sum[s % 3]);
    few.addVariant(m, lrr.data(), theta.data(), genos.data(), three);
    many.addVariant(m, lrr.data(), theta.data(), genos.data(), six);
  }
  uint64 withHets = 0;
  for (uint64 n = 0; n < N; n++) {
    int64_t x[IntensitySums::NUM_COLUMNS], y[IntensitySums::NUM_COLUMNS];
    few.sumsOf(n).values(x);
    many.sumsOf(n).values(y);
    ASSERT_EQ(std::vector<int64_t>(x, x + IntensitySums::NUM_COLUMNS),
              std::vector<int64_t>(y, y + IntensitySums::NUM_COLUMNS))
        << "sample " << n;
    withHets += few.sumsOf(n).nHetBaf > 0;
  }
  EXPECT_EQ(withHets, N); // the data reach the BAF sums at all
}
