#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>

#include "E2eSupport.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

// The per-sample quality table, checked against a direct computation from what the fixture
// wrote: which sample each .sample line names, the allele each haplotype code and dosage counts,
// and the LRR text as written.

static const std::vector<std::string> HEADER = {"FID",     "IID",           "nLRR",     "meanLRR",
                                                "sdLRR",   "nPhased",       "discordPhased", "nImputed",
                                                "meanAbsDiffImputed", "rImputed", "nCalled", "nHet",
                                                "sdBAFhet", "contamination", "lrrAutocorr", "expHet"};

static std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> f;
  size_t at = 0;
  for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) f.push_back(line.substr(at, tab - at));
  f.push_back(line.substr(at));
  return f;
}

// "%g" as the tables print, NA for what is undefined.
static std::string fmt(long double x) {
  if (std::isnan(x)) return "NA";
  char buf[40];
  snprintf(buf, sizeof buf, "%g", (double) x);
  return buf;
}

// Mean and sample standard deviation by two passes; NaN where undefined.
static std::pair<long double, long double> meanSd(const std::vector<long double> &v) {
  const long double NaN = NAN;
  if (v.empty()) return {NaN, NaN};
  long double sum = 0;
  for (long double x : v) sum += x;
  const long double mean = sum / v.size();
  if (v.size() < 2) return {mean, NaN};
  long double ss = 0;
  for (long double x : v) ss += (x - mean) * (x - mean);
  return {mean, std::sqrt(ss / (v.size() - 1))};
}

static long double pearson(const std::vector<std::pair<long double, long double>> &xy) {
  long double mx = 0, my = 0;
  for (auto [x, y] : xy) mx += x, my += y;
  mx /= xy.size(), my /= xy.size();
  long double sxy = 0, sxx = 0, syy = 0;
  for (auto [x, y] : xy) sxy += (x - mx) * (y - my), sxx += (x - mx) * (x - mx), syy += (y - my) * (y - my);
  return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : (long double) NAN;
}

// A cohort of 40 samples and 60 variants with random genotypes; phased codes with a few errors,
// dosages from noisy probabilities. Every 7th haplotype line is coded for the .bim file's second
// allele (as plink2 writes), every 5th BGEN variant stores the alleles the other way round.
// Planted: samples 2 and 3 swapped in the phased .sample file, 6 and 7 in the BGEN one; sample
// NO_PHASED has no phased data, NO_IMPUTED no imputed data; sample ALL_HET is heterozygous
// everywhere; sample 5 lacks its array call at every 5th variant. (With a handful of samples a
// variant can have so few homozygous samples that a swapped pair decides its coding; forty
// leave no such variant here.)
struct QcFixture {
  static const int N = 40, M = 60, NO_PHASED = 39, NO_IMPUTED = 38, ALL_HET = 37;
  Cohort c = Cohort::simple(N, M);
  std::vector<int> phasedOrder, imputedOrder;       // data of sample order[i] at position i
  std::vector<int> phasedNames, imputedNames;       // the sample .sample line i names
  std::vector<std::vector<int>> codeSum;            // [m][position] as written
  std::vector<std::vector<std::array<uint8_t, 2>>> probs; // [m][position]
  static bool hapsFlipped(int m) { return m % 7 == 3; }
  static bool bgenReversed(int m) { return m % 5 == 1; }

  QcFixture() {
    std::mt19937 rng(17);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int m = 0; m < M; m++)
      for (int n = 0; n < N; n++) c.geno[m][n] = n == ALL_HET ? 1 : n == 5 && m % 5 == 0 ? 3 : uniform(0, 2);
    for (int n = 0; n < N; n++) {
      if (n != NO_PHASED) phasedOrder.push_back(n);
      if (n != NO_IMPUTED) imputedOrder.push_back(n);
    }
    phasedNames = phasedOrder, imputedNames = imputedOrder;
    std::swap(phasedNames[2], phasedNames[3]);
    std::swap(imputedNames[6], imputedNames[7]);

    codeSum.assign(M, {});
    probs.assign(M, {});
    for (int m = 0; m < M; m++) {
      for (int n : phasedOrder) {
        const int g = c.geno[m][n] == 3 ? uniform(0, 2) : c.geno[m][n];
        std::array<int, 2> h = {g >= 1, g == 2};
        for (int &code : h) {
          if (uniform(0, 99) < 3) code = 1 - code; // phasing or calling error
          if (hapsFlipped(m)) code = 1 - code;
        }
        codeSum[m].push_back(h[0] + h[1]);
      }
      for (int n : imputedOrder) {
        int g = c.geno[m][n] == 3 ? uniform(0, 2) : c.geno[m][n];
        if (bgenReversed(m)) g = 2 - g; // copies of the BGEN file's first allele
        const int q = uniform(190, 255), r = uniform(0, 255 - q);
        // P(first/first), P(first/second) leaning towards genotype g.
        probs[m].push_back(g == 2 ? std::array<uint8_t, 2>{(uint8_t) q, (uint8_t) r}
                           : g == 1 ? std::array<uint8_t, 2>{(uint8_t) r, (uint8_t) q}
                                    : std::array<uint8_t, 2>{0, (uint8_t) r});
      }
    }
  }

  std::vector<std::string> write(const TempDir &dir) const {
    std::vector<std::string> args = c.write(dir.path());
    auto idsOf = [&](const std::vector<int> &names) {
      std::vector<std::pair<std::string, std::string>> ids;
      for (int n : names) ids.push_back({c.samples[n].id1, c.samples[n].id2});
      return ids;
    };
    writeText(dir.file("phased.sample"), sampleFileText(idsOf(phasedNames)));
    writeText(dir.file("imputed.sample"), sampleFileText(idsOf(imputedNames)));
    std::string haps;
    BgenFileSpec spec;
    spec.nSamples = imputedOrder.size();
    for (int m = 0; m < M; m++) {
      const BimRow &v = c.variants[m];
      std::vector<std::array<int, 2>> h;
      for (int s : codeSum[m]) h.push_back({s >= 1, s == 2});
      haps += hapsLine(v.chr, v.id, v.pos, v.a1, v.a2, h) + "\n";
      BgenVariant b;
      b.chr = v.chr;
      b.pos = v.pos;
      b.a1 = bgenReversed(m) ? v.a2 : v.a1;
      b.a2 = bgenReversed(m) ? v.a1 : v.a2;
      b.probs = probs[m];
      spec.variants.push_back(b);
    }
    writeText(dir.file("phased.haps.gz"), haps);
    writeFile(dir.file("imputed.bgen"), bgenBytes(spec));
    return args;
  }

  // The phased and imputed columns of sample n, computed from the data as attributed by the
  // .sample files and oriented by what the fixture knows it wrote.
  std::vector<std::string> expectedAgreement(int n) const {
    const int posP = std::find(phasedNames.begin(), phasedNames.end(), n) - phasedNames.begin();
    const int posI = std::find(imputedNames.begin(), imputedNames.end(), n) - imputedNames.begin();
    int nPhased = 0, discord = 0;
    long double sumAbs = 0;
    std::vector<std::pair<long double, long double>> xy;
    for (int m = 0; m < M; m++) {
      const int g = c.geno[m][n];
      if (g == 3) continue;
      if (posP < (int) phasedNames.size()) {
        const int h = hapsFlipped(m) ? 2 - codeSum[m][posP] : codeSum[m][posP];
        nPhased++;
        discord += h != g;
      }
      if (posI < (int) imputedNames.size()) {
        const std::array<uint8_t, 2> p = probs[m][posI];
        long double d = (2.0L * p[0] + p[1]) / 255.0L;
        if (bgenReversed(m)) d = 2 - d;
        sumAbs += std::fabs(g - d);
        xy.push_back({(long double) g, d});
      }
    }
    const long double NaN = NAN;
    return {std::to_string(nPhased), nPhased ? fmt((long double) discord / nPhased) : "NA", std::to_string(xy.size()),
            xy.empty() ? "NA" : fmt(sumAbs / xy.size()), xy.empty() ? fmt(NaN) : fmt(pearson(xy))};
  }
};

TEST(SampleQc, SwappedSamplesStandOutAndEveryValueIsTheDirectComputation) {
  QcFixture fx;
  TempDir dir;
  RunResult r = run(fx.write(dir), dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> lines = splitLines(readGz(dir.file("out.sample_qc.txt.gz")));
  ASSERT_EQ(lines.size(), 1u + QcFixture::N);
  EXPECT_EQ(fields(lines[0]), HEADER);

  std::vector<std::pair<double, int>> discord, absDiff;
  for (int n = 0; n < QcFixture::N; n++) {
    std::vector<std::string> f = fields(lines[1 + n]);
    ASSERT_EQ(f.size(), HEADER.size()) << lines[1 + n];
    EXPECT_EQ(f[0] + "\t" + f[1], "F" + std::to_string(n + 1) + "\tI" + std::to_string(n + 1));
    EXPECT_EQ(std::vector<std::string>(f.begin() + 5, f.begin() + 10), fx.expectedAgreement(n)) << "sample " << n;
    if (f[6] != "NA") discord.push_back({std::stod(f[6]), n});
    if (f[8] != "NA") absDiff.push_back({std::stod(f[8]), n});
  }
  // The swapped pairs rank first, well clear of everybody else (errors, flipped lines and
  // reversed alleles included).
  std::sort(discord.rbegin(), discord.rend());
  std::sort(absDiff.rbegin(), absDiff.rend());
  EXPECT_EQ(std::min(discord[0].second, discord[1].second), 2);
  EXPECT_EQ(std::max(discord[0].second, discord[1].second), 3);
  EXPECT_GT(discord[1].first, 4 * discord[2].first);
  EXPECT_EQ(std::min(absDiff[0].second, absDiff[1].second), 6);
  EXPECT_EQ(std::max(absDiff[0].second, absDiff[1].second), 7);
  EXPECT_GT(absDiff[1].first, 3 * absDiff[2].first);
  // Undefined: no phased line, no imputed line, a constant array call.
  auto columns = [&](int n, int from, int to) {
    std::vector<std::string> f = fields(lines[1 + n]);
    return std::vector<std::string>(f.begin() + from, f.begin() + to);
  };
  EXPECT_EQ(columns(QcFixture::NO_PHASED, 5, 7), (std::vector<std::string>{"0", "NA"}));
  EXPECT_EQ(columns(QcFixture::NO_IMPUTED, 7, 10), (std::vector<std::string>{"0", "NA", "NA"}));
  EXPECT_EQ(columns(QcFixture::ALL_HET, 9, 10), std::vector<std::string>{"NA"});
  EXPECT_NE(columns(QcFixture::ALL_HET, 8, 9), std::vector<std::string>{"NA"});
}

TEST(SampleQc, LrrOverTheValidValuesOnly) {
  const int N = 6, M = 40;
  Cohort c = Cohort::simple(N, M);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, 0.15);
  for (int m = 0; m < M; m++)
    for (int n = 0; n < N; n++) {
      char buf[32];
      snprintf(buf, sizeof buf, "%.4f", (n == 4 ? 4 : 1) * noise(rng)); // sample 4: a noisy array
      c.lrr[m][n] = buf;
    }
  // Missing in every spelling the check reads as missing; a number with trailing text counts as
  // the number; sample 2 has no value, sample 3 one, sample 5 one infinite value.
  const char *missing[] = {"NA", "nan", "NaN", "-nan", "NAN"};
  for (int m = 0; m < M; m++) {
    if (m % 3 == 0) c.lrr[m][1] = missing[m % 5];
    c.lrr[m][2] = "NA";
    if (m != 3) c.lrr[m][3] = missing[m % 5];
  }
  c.lrr[7][0] = "0.1234x";
  c.lrr[3][3] = "-0.25";
  c.lrr[3][5] = "inf";

  TempDir dir;
  RunResult r = run(c.write(dir.path()), dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> lines = splitLines(readGz(dir.file("out.sample_qc.txt.gz")));
  ASSERT_EQ(lines.size(), 1u + N);
  double largest = 0;
  int noisiest = -1;
  for (int n = 0; n < N; n++) {
    std::vector<long double> values;
    for (int m = 0; m < M; m++) {
      const std::string &e = c.lrr[m][n];
      const double x = strtod(e.c_str(), nullptr);
      if (e != "NA" && !std::isnan(x)) values.push_back(x);
    }
    const auto [mean, sd] = meanSd(values);
    std::vector<std::string> f = fields(lines[1 + n]);
    EXPECT_EQ(std::vector<std::string>(f.begin() + 2, f.begin() + 5),
              (std::vector<std::string>{std::to_string(values.size()), fmt(mean), fmt(sd)}))
        << "sample " << n;
    if (f[4] != "NA" && std::stod(f[4]) > largest) largest = std::stod(f[4]), noisiest = n;
  }
  EXPECT_EQ(noisiest, 4);
  EXPECT_EQ(fields(lines[3])[2] + " " + fields(lines[3])[3] + " " + fields(lines[3])[4], "0 NA NA");
  EXPECT_EQ(fields(lines[4])[2] + " " + fields(lines[4])[3] + " " + fields(lines[4])[4], "1 -0.25 NA");
  EXPECT_EQ(fields(lines[6])[3] + " " + fields(lines[6])[4], "inf NA");
}

// Only a successful run writes the table; the four specified tables and the console are those of
// a run without it (the other e2e tests compare them exactly).
TEST(SampleQc, NotWrittenByAFailedRun) {
  Cohort c = Cohort::simple(3, 5);
  c.lrr[4][1] = "abc";
  TempDir dir;
  RunResult r = run(c.write(dir.path()), dir.path());
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(fileExists(dir.file("out.sample_qc.txt.gz")));
  EXPECT_FALSE(fileExists(dir.file("out.sample_qc_sums.txt.gz")));
}

// The sums table only on request (the workflow asks); its counts are the statistics table's and
// the statistics follow from its sums. Any other value ends the run before any check.
TEST(SampleQc, SumsTableOnRequestOnly) {
  QcFixture fx;
  TempDir dir;
  const std::vector<std::string> args = fx.write(dir);
  for (const char *value : {(const char *) nullptr, "", "0"}) {
    ScopedEnv env("CHECK_INPUTS_SAMPLE_QC_SUMS", value);
    RunResult r = run(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fileExists(dir.file("out.sample_qc.txt.gz")));
    EXPECT_FALSE(fileExists(dir.file("out.sample_qc_sums.txt.gz"))) << (value ? value : "unset");
  }

  {
    ScopedEnv env("CHECK_INPUTS_SAMPLE_QC_SUMS", "1");
    RunResult r = run(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
  }
  const std::vector<std::string> stats = splitLines(readGz(dir.file("out.sample_qc.txt.gz")));
  const std::vector<std::string> sums = splitLines(readGz(dir.file("out.sample_qc_sums.txt.gz")));
  ASSERT_EQ(sums.size(), stats.size());
  EXPECT_EQ(sums[0], "FID\tIID\tnLRR\tsumLRR\tsumSqLRR\tnPhased\tnDiscordPhased\tnImputed\tsumAbsDiff255\t"
                     "sumArray\tsumSqArray\tsumDosage255\tsumArrayDosage255\tsumSqDosage255\tnCalled\tnHet\tnHetBaf\t"
                     "sumHetBaf65536\tsumSqHetBaf65536\tnHomBaf\tsumX65536\tsumSqX65536\tsumY65536\tsumXY65536\t"
                     "nLrrPairs\tsumLrrA4096\tsumLrrB4096\tsumSqLrrA4096\tsumSqLrrB4096\tsumLrrAB4096\tsumExpHet65536\t"
                     "sumSqY65536");
  auto ratio = [](const std::string &num, const std::string &den, double scale) {
    return std::stod(den) == 0 ? std::string("NA") : fmt(std::stod(num) / (std::stod(den) * scale));
  };
  for (size_t row = 1; row < sums.size(); row++) {
    const std::vector<std::string> s = fields(sums[row]), q = fields(stats[row]);
    ASSERT_EQ(s.size(), 32u) << sums[row];
    const std::vector<std::string> fromSums = {s[0], s[1], s[2], ratio(s[3], s[2], 1), s[5], ratio(s[6], s[5], 1),
                                               s[7], ratio(s[8], s[7], 255), s[14], s[15], fmt(std::stod(s[30]) / 65536)};
    EXPECT_EQ(fromSums, (std::vector<std::string>{q[0], q[1], q[2], q[3], q[5], q[6], q[7], q[8], q[10], q[11], q[15]}))
        << sums[row];
  }

  for (const char *value : {"2", "yes", " 1", "01"}) {
    std::remove(dir.file("out.snp_stats.txt.gz").c_str());
    ScopedEnv env("CHECK_INPUTS_SAMPLE_QC_SUMS", value);
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_EQ(r.out, runStart(args) + "ERROR: CHECK_INPUTS_SAMPLE_QC_SUMS must be 0 or 1, not \"" + value + "\"\n");
    EXPECT_FALSE(fileExists(dir.file("out.snp_stats.txt.gz"))) << value;
  }
}
