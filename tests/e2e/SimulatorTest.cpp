#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <zlib.h>

#include "E2eSupport.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

// The cohort simulator must write a cohort that check_inputs accepts, the same
// bytes for the same seed, and the features it promises.

namespace {

  const std::vector<std::string> FILES = {
      "c.sample_info.txt", "c.fam",         "c.bim",           "c.bed",           "c.lrr.txt.gz",
      "c.theta.txt.gz",    "c.phased.sample", "c.phased.haps.gz", "c.imputed1.sample", "c.imputed1.bgen",
      "c.imputed2.sample", "c.imputed2.bgen"};

  RunResult simulate(const TempDir &dir, const std::string &seed) {
    return runProgram(SIMULATE_COHORT_BIN,
                      {"--samples", "150", "--variants", "400", "--sets", "2", "--bgen-files", "2", "--gzip-matrices",
                       "--seed", seed, "--out-dir", dir.path(), "--prefix", "c", "--check-out", dir.file("out")},
                      dir.path());
  }

  std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
  }

  // A genome-wide cohort of chromosomes 1 and 2 and the sex chromosomes, with extra options.
  RunResult simulateGenome(const TempDir &dir, std::vector<std::string> extra, bool sexChromosomes = true) {
    std::vector<std::string> args = {"--samples", "160", "--variants", "300", "--chromosomes", "2", "--sets", "2",
                                     "--gzip-matrices", "--seed", "5", "--out-dir", dir.path(), "--prefix", "c"};
    if (sexChromosomes) args.push_back("--sex-chromosomes");
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(SIMULATE_COHORT_BIN, args, dir.path());
  }

  double mean(const std::vector<double> &x) {
    double sum = 0;
    for (double v : x) sum += v;
    return x.empty() ? 0 : sum / x.size();
  }

  double median(std::vector<double> x) {
    std::sort(x.begin(), x.end());
    return x.empty() ? 0 : x[x.size() / 2];
  }

  // The array data of a simulated cohort as the tests read it.
  struct ArrayData {
    std::vector<std::vector<std::string>> bim, fam, lrr, theta;
    std::string bed;
    size_t rowBytes = 0;

    explicit ArrayData(const std::string &prefix) {
      for (const std::string &l : splitLines(readFile(prefix + ".bim"))) bim.push_back(words(l));
      for (const std::string &l : splitLines(readFile(prefix + ".fam"))) fam.push_back(words(l));
      for (const std::string &l : splitLines(readGz(prefix + ".lrr.txt.gz"))) lrr.push_back(words(l));
      for (const std::string &l : splitLines(readGz(prefix + ".theta.txt.gz"))) theta.push_back(words(l));
      bed = readFile(prefix + ".bed");
      rowBytes = (fam.size() + 3) / 4;
    }
    // .bed code of sample n at line m: 0 hom A1, 1 missing, 2 het, 3 hom A2.
    int code(size_t m, size_t n) const { return (bed[3 + m * rowBytes + n / 4] >> (2 * (n % 4))) & 3; }
    std::vector<size_t> lines(const std::string &chrom) const {
      std::vector<size_t> at;
      for (size_t m = 0; m < bim.size(); m++)
        if (bim[m][0] == chrom) at.push_back(m);
      return at;
    }
    // Of sample n on a chromosome: its calls among the lines, its heterozygous calls among the
    // calls, and its mean LRR.
    double callRate(const std::vector<size_t> &at, size_t n) const {
      int called = 0;
      for (size_t m : at) called += code(m, n) != 1;
      return (double) called / at.size();
    }
    double hetRate(const std::vector<size_t> &at, size_t n) const {
      int called = 0, het = 0;
      for (size_t m : at) {
        called += code(m, n) != 1;
        het += code(m, n) == 2;
      }
      return called ? (double) het / called : 0;
    }
    double meanLrr(const std::vector<size_t> &at, size_t n) const {
      std::vector<double> v;
      for (size_t m : at)
        if (lrr[m][n] != "NA") v.push_back(std::stod(lrr[m][n]));
      return mean(v);
    }
  };

} // namespace

TEST(Simulator, SameSeedSameFilesOtherSeedOtherFiles) {
  TempDir a, b, c;
  ASSERT_EQ(simulate(a, "7").status, 0);
  ASSERT_EQ(simulate(b, "7").status, 0);
  ASSERT_EQ(simulate(c, "8").status, 0);
  for (const std::string &f : FILES) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(fileExists(a.file(f)));
    EXPECT_EQ(readFile(a.file(f)), readFile(b.file(f)));
  }
  EXPECT_NE(readFile(a.file("c.bed")), readFile(c.file("c.bed")));
  EXPECT_NE(readFile(a.file("c.imputed1.bgen")), readFile(c.file("c.imputed1.bgen")));
}

TEST(Simulator, PrintedCommandRunsCleanOnTheCohort) {
  TempDir dir;
  RunResult sim = simulate(dir, "3");
  ASSERT_EQ(sim.status, 0) << sim.err;
  std::vector<std::string> cmd = words(splitLines(sim.out).back());
  ASSERT_EQ(cmd.size(), 9u);
  EXPECT_EQ(cmd[0], "check_inputs");
  RunResult r = run(std::vector<std::string>(cmd.begin() + 1, cmd.end()), dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Read 2 genotyping sets:\n"), std::string::npos);
  EXPECT_NE(r.out.find("Read data for 400 variants\n"), std::string::npos);
  for (const char *table : {".snp_stats.txt.gz", ".sample_stats.txt.gz", ".phased_stats.txt.gz", ".imputed_stats.txt.gz"})
    EXPECT_TRUE(fileExists(dir.file(std::string("out") + table))) << table;

  // Sample information: real and "NA" ID_imp values, both ancestry flags.
  std::string info = readFile(dir.file("c.sample_info.txt"));
  EXPECT_NE(info.find("\tNA\t"), std::string::npos);
  EXPECT_NE(info.find("\tIMP"), std::string::npos);
  EXPECT_NE(info.find("\t0\n"), std::string::npos);
  EXPECT_NE(info.find("\t1\n"), std::string::npos);

  // Some imputed samples are known only by their ID_imp, and every BGEN file holds
  // variants that the array lacks: fewer table rows than BGEN variants.
  EXPECT_NE(readFile(dir.file("c.imputed1.sample")).find("\nIMP"), std::string::npos);
  uint64_t bgenVariants = 0;
  for (const char *f : {"c.imputed1.bgen", "c.imputed2.bgen"}) {
    std::string bgen = readFile(dir.file(f));
    bgenVariants += (uint8_t) bgen[8] | (uint8_t) bgen[9] << 8 | (uint8_t) bgen[10] << 16;
  }
  std::vector<std::string> imputedRows = splitLines(readGz(dir.file("out.imputed_stats.txt.gz")));
  EXPECT_GT(imputedRows.size(), 300u);
  EXPECT_LT(imputedRows.size() - 1, bgenVariants);

  // Some array variants are stored with their alleles swapped: matched by the second key.
  std::map<std::string, std::pair<std::string, std::string>> bimAlleles; // "pos" -> A1, A2
  for (const std::string &l : splitLines(readFile(dir.file("c.bim")))) {
    std::vector<std::string> w = words(l);
    bimAlleles[w[3]] = {w[4], w[5]};
  }
  int swapped = 0;
  for (size_t i = 1; i < imputedRows.size(); i++) {
    std::string snp = words(imputedRows[i])[0]; // chr:pos_a1_a2
    std::string rest = snp.substr(snp.find(':') + 1);
    size_t u1 = rest.find('_'), u2 = rest.find('_', u1 + 1);
    auto bim = bimAlleles[rest.substr(0, u1)];
    if (rest.substr(u1 + 1, u2 - u1 - 1) == bim.second && rest.substr(u2 + 1) == bim.first) swapped++;
  }
  EXPECT_GT(swapped, 0);

  // Missing genotypes exist, and a few of the LRR and theta entries are missing.
  EXPECT_NE(readGz(dir.file("c.lrr.txt.gz")).find("NA"), std::string::npos);
  EXPECT_NE(readGz(dir.file("c.theta.txt.gz")).find("NA"), std::string::npos);
  std::string bed = readFile(dir.file("c.bed"));
  bool missingGeno = false;
  for (size_t i = 3; i < bed.size() && !missingGeno; i++)
    for (int k = 0; k < 4; k++) missingGeno |= ((bed[i] >> (2 * k)) & 3) == 1;
  EXPECT_TRUE(missingGeno);
}

// Chromosomes 1, 2, then X, Y, XY and MT as plink2 orders them, each where it lies on the genome;
// males and females told apart by X heterozygosity, X LRR, Y calls and Y LRR; the autosomes the
// bytes of the same cohort without sex chromosomes.
TEST(Simulator, SexChromosomesAsAnArrayHasThem) {
  TempDir dir, plain;
  RunResult sim = simulateGenome(dir, {});
  ASSERT_EQ(sim.status, 0) << sim.err;
  EXPECT_NE(sim.out.find("chromosomes: [\"1\", \"2\", \"X\", \"Y\", \"XY\", \"MT\"]\n"), std::string::npos);
  const ArrayData a(dir.file("c"));

  std::vector<std::string> order;
  for (const auto &b : a.bim)
    if (order.empty() || order.back() != b[0]) order.push_back(b[0]);
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "X", "Y", "XY", "MT"}));
  bool par1 = false, par2 = false;
  for (const auto &b : a.bim) {
    const long long pos = std::stoll(b[3]);
    const double gen = std::stod(b[2]);
    if (b[0] == "X") {
      EXPECT_TRUE(pos > 2699520 && pos < 154931044 && gen > 0) << pos;
    } else if (b[0] == "XY") {
      EXPECT_TRUE(pos < 2699520 || pos > 154931043) << pos;
      (pos < 2699520 ? par1 : par2) = true;
    } else if (b[0] == "Y" || b[0] == "MT") {
      EXPECT_EQ(b[2], "0");
      EXPECT_LE(pos, b[0] == "Y" ? 28800000 : 16569);
    }
  }
  EXPECT_TRUE(par1 && par2);

  const size_t N = a.fam.size();
  std::vector<bool> male(N);
  size_t males = 0;
  for (size_t n = 0; n < N; n++) {
    ASSERT_TRUE(a.fam[n][4] == "1" || a.fam[n][4] == "2") << a.fam[n][4];
    males += male[n] = a.fam[n][4] == "1";
  }
  EXPECT_GT(males, N * 3 / 10);
  EXPECT_LT(males, N * 7 / 10);

  const std::vector<size_t> X = a.lines("X"), Y = a.lines("Y"), MT = a.lines("MT");
  std::vector<double> xLrr[2];
  for (size_t n = 0; n < N; n++) {
    SCOPED_TRACE(a.fam[n][1]);
    if (male[n]) {
      EXPECT_LT(a.hetRate(X, n), 0.03); // a few het calls on one X, never an X's share
      EXPECT_GT(a.callRate(Y, n), 0.75);
      EXPECT_GT(a.meanLrr(Y, n), -0.5);
    } else {
      EXPECT_GT(a.hetRate(X, n), 0.1);
      EXPECT_LT(a.callRate(Y, n), 0.4);
      EXPECT_LT(a.meanLrr(Y, n), -1.5);
    }
    EXPECT_LT(a.hetRate(MT, n), 0.15); // calling errors only
    xLrr[male[n]].push_back(a.meanLrr(X, n));
  }
  // Males' X LRR below females', each sex with a spread.
  EXPECT_NEAR(median(xLrr[1]) - median(xLrr[0]), -0.4, 0.1);
  for (const auto &v : xLrr) EXPECT_GT(*std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end()), 0.05);

  // Haplotypes and BGEN files for X, a male's two haplotypes the same; none for Y, XY, MT.
  for (const char *f : {"c.chrX.phased.haps.gz", "c.chrX.imputed1.bgen", "c.chrX.imputed2.sample"})
    EXPECT_TRUE(fileExists(dir.file(f))) << f;
  for (const char *c : {"Y", "XY", "MT"})
    EXPECT_FALSE(fileExists(dir.file(std::string("c.chr") + c + ".phased.haps.gz"))) << c;
  std::map<std::string, bool> maleById;
  for (size_t n = 0; n < N; n++) maleById[a.fam[n][1]] = male[n];
  const std::vector<std::string> listed = splitLines(readFile(dir.file("c.chrX.phased.sample")));
  const std::vector<std::string> haps = splitLines(readGz(dir.file("c.chrX.phased.haps.gz")));
  ASSERT_GT(haps.size(), X.size() * 9 / 10);
  int maleHets = 0, femaleHets = 0;
  for (const std::string &line : haps) {
    const std::vector<std::string> h = words(line);
    ASSERT_EQ(h[0], "X");
    for (size_t i = 2; i < listed.size(); i++) {
      auto sex = maleById.find(words(listed[i])[1]);
      if (sex == maleById.end()) continue; // a stranger
      (sex->second ? maleHets : femaleHets) += h[5 + 2 * (i - 2)] != h[6 + 2 * (i - 2)];
    }
  }
  EXPECT_EQ(maleHets, 0);
  EXPECT_GT(femaleHets, 100);

  // The autosomes as written without --sex-chromosomes.
  ASSERT_EQ(simulateGenome(plain, {}, false).status, 0);
  const std::string bim = readFile(plain.file("c.bim")), lrr = readGz(plain.file("c.lrr.txt.gz"));
  EXPECT_EQ(readFile(dir.file("c.bim")).substr(0, bim.size()), bim);
  EXPECT_EQ(readGz(dir.file("c.lrr.txt.gz")).substr(0, lrr.size()), lrr);
  EXPECT_EQ(readFile(dir.file("c.bed")).substr(0, readFile(plain.file("c.bed")).size()), readFile(plain.file("c.bed")));
  for (const char *f : {"c.chr1.phased.haps.gz", "c.chr2.imputed1.bgen", "c.chr2.phased.sample"})
    EXPECT_EQ(readFile(dir.file(f)), readFile(plain.file(f))) << f;
  for (const std::string &l : splitLines(readFile(plain.file("c.fam")))) EXPECT_EQ(words(l)[4], "0");
}

namespace {

  // The truth file's rows, header first, each split at its tabs.
  std::vector<std::vector<std::string>> truthRows(const TempDir &dir) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string &l : splitLines(readFile(dir.file("c.truth.tsv")))) {
      std::vector<std::string> f;
      std::istringstream in(l);
      for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
      rows.push_back(f);
    }
    return rows;
  }

  std::set<std::string> fileNames(const TempDir &dir) {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    return names;
  }

} // namespace

// Swaps and shifts change only their file, as the truth file says: the two samples' IDs exchanged
// in that chromosome's .sample file, and from the truth's line on each row moved up by one, the
// chromosome's last row twice; every other byte is that of the cohort without planting.
TEST(Simulator, PlantedSwapsAndShiftsAreWhereTheTruthFileSays) {
  TempDir clean, planted;
  ASSERT_EQ(simulateGenome(clean, {}).status, 0);
  RunResult sim = simulateGenome(planted, {"--plant", "swap:2,lrr-shift:1,theta-shift:X", "--plant", "swap:X"});
  ASSERT_EQ(sim.status, 0) << sim.err;
  EXPECT_FALSE(fileExists(clean.file("c.truth.tsv")));

  const auto truth = truthRows(planted);
  ASSERT_EQ(truth.size(), 7u);
  EXPECT_EQ(truth[0], (std::vector<std::string>{"kind", "chrom", "FID", "IID", "line", "value"}));
  const std::set<std::string> changed = {"c.truth.tsv", "c.chr2.phased.sample", "c.chrX.phased.sample",
                                         "c.lrr.txt.gz", "c.theta.txt.gz"};
  EXPECT_EQ(fileNames(planted), [&] {
    std::set<std::string> names = fileNames(clean);
    names.insert("c.truth.tsv");
    return names;
  }());
  for (const std::string &f : fileNames(clean))
    if (!changed.count(f)) {
      EXPECT_EQ(readFile(clean.file(f)), readFile(planted.file(f))) << f;
    }

  const ArrayData a(clean.file("c"));
  std::set<std::string> swapped;
  int shifts = 0;
  for (size_t t = 1; t < truth.size(); t++) {
    const std::vector<std::string> &r = truth[t];
    ASSERT_EQ(r.size(), 6u);
    SCOPED_TRACE(r[0] + " " + r[1]);
    if (r[0] == "swap") {
      // This sample's line now names the other one, and only the two lines differ.
      const std::string file = "c.chr" + r[1] + ".phased.sample";
      const std::vector<std::string> before = splitLines(readFile(clean.file(file)));
      const std::vector<std::string> after = splitLines(readFile(planted.file(file)));
      ASSERT_EQ(before.size(), after.size());
      int differing = 0;
      for (size_t i = 0; i < before.size(); i++) {
        differing += before[i] != after[i];
        const std::string was = words(before[i])[1], is = words(after[i])[1];
        if (was == r[3] || was == r[5]) {
          EXPECT_EQ(is, was == r[3] ? r[5] : r[3]);
        }
      }
      EXPECT_EQ(differing, 2);
      EXPECT_EQ(r[2], "FAM" + r[3].substr(3));
      EXPECT_EQ(r[4], "NA");
      swapped.insert(r[3]);
      continue;
    }
    ASSERT_TRUE(r[0] == "lrr_shift" || r[0] == "theta_shift");
    EXPECT_EQ(r[1], r[0] == "lrr_shift" ? "1" : "X");
    EXPECT_EQ(r[2] + r[3] + r[5], "NANANA");
    shifts++;
    const bool lrr = r[0] == "lrr_shift";
    const auto &before = lrr ? a.lrr : a.theta;
    std::vector<std::vector<std::string>> after;
    for (const std::string &l : splitLines(readGz(planted.file(lrr ? "c.lrr.txt.gz" : "c.theta.txt.gz"))))
      after.push_back(words(l));
    ASSERT_EQ(after.size(), before.size());
    const std::vector<size_t> chrom = a.lines(r[1]);
    size_t first = 0;
    while (first < after.size() && after[first] == before[first]) first++;
    EXPECT_EQ(std::to_string(first + 1), r[4]); // the first line that differs, from 1
    for (size_t m = 0; m < after.size(); m++) {
      const bool moved = m >= first && m < chrom.back();
      EXPECT_EQ(after[m], before[moved ? m + 1 : m]) << "line " << m + 1;
    }
    EXPECT_GE(first, chrom.front());
    EXPECT_LT(first, chrom.back());
  }
  EXPECT_EQ(swapped.size(), 4u); // two swaps, four distinct samples
  EXPECT_EQ(shifts, 2);
}

// Each planted sample's data differ from the unplanted cohort's as its kind says, and no one
// else's: a recorded-sex mismatch in the .fam alone; XXY and X0 on X (X LRR 0.4 higher or
// lower, X heterozygosity of two or of one X); loss of Y by log2(1 - f) on Y's LRR.
TEST(Simulator, PlantedSamplesDifferAsTheirKindSaysAndNoOneElse) {
  TempDir clean, planted;
  ASSERT_EQ(simulateGenome(clean, {}).status, 0);
  RunResult sim =
      simulateGenome(planted, {"--plant", "sex-mismatch:2,xxy:2,x0:2,loss-of-y:3:0.2-0.6", "--wavy", "1"});
  ASSERT_EQ(sim.status, 0) << sim.err;
  const ArrayData a(clean.file("c")), b(planted.file("c"));
  const size_t N = a.fam.size();

  std::map<std::string, std::pair<std::string, std::string>> kindOf; // IID -> kind, value
  std::map<std::string, int> counts;
  for (const auto &r : truthRows(planted)) {
    if (r[0] == "kind") continue;
    EXPECT_EQ(r[1], r[0] == "wavy" ? "genome" : r[0] == "loss_of_Y" ? "Y" : "X");
    EXPECT_EQ(r[4], "NA");
    EXPECT_TRUE(kindOf.insert({r[3], {r[0], r[5]}}).second) << r[3] << " planted twice";
    counts[r[0]]++;
  }
  EXPECT_EQ(counts, (std::map<std::string, int>{
                        {"sex_mismatch", 2}, {"XXY", 2}, {"X0", 2}, {"loss_of_Y", 3}, {"wavy", 1}}));
  std::set<std::string> fractions;
  for (const auto &k : kindOf)
    if (k.second.first == "loss_of_Y") fractions.insert(k.second.second);
  EXPECT_EQ(fractions, (std::set<std::string>{"0.2", "0.4", "0.6"}));

  const std::vector<size_t> X = b.lines("X"), Y = b.lines("Y");
  for (size_t n = 0; n < N; n++) {
    const std::string iid = a.fam[n][1];
    const auto k = kindOf.find(iid);
    const std::string kind = k == kindOf.end() ? "" : k->second.first;
    SCOPED_TRACE(iid + " " + kind);
    // The .fam: only a mismatch's sex, flipped.
    std::vector<std::string> fam = a.fam[n];
    if (kind == "sex_mismatch") fam[4] = fam[4] == "1" ? "2" : "1";
    EXPECT_EQ(b.fam[n], fam);
    if (kind == "XXY" || kind == "X0" || kind == "loss_of_Y") {
      EXPECT_EQ(fam[4], kind == "X0" ? "2" : "1");
    }

    // Calls and LRR: where this sample's kind allows a difference, and by how much.
    const double lrrShift = kind == "XXY" ? 0.4 : kind == "X0" ? -0.4 : 0;
    const double yShift = kind == "loss_of_Y" ? std::log2(1 - std::stod(k->second.second)) : 0;
    int callsChanged = 0;
    for (size_t m = 0; m < a.bim.size(); m++) {
      const std::string &chrom = a.bim[m][0];
      const bool mayCall = chrom == "X" && (kind == "XXY" || kind == "X0");
      if (!mayCall) {
        ASSERT_EQ(a.code(m, n), b.code(m, n)) << "line " << m + 1;
      }
      // Theta follows the call.
      if (a.code(m, n) != b.code(m, n)) {
        callsChanged++;
      } else {
        EXPECT_EQ(a.theta[m][n], b.theta[m][n]) << "line " << m + 1;
      }
      if (kind == "wavy" || a.lrr[m][n] == "NA") {
        EXPECT_EQ(a.lrr[m][n] == "NA", b.lrr[m][n] == "NA") << "line " << m + 1;
        continue;
      }
      const double expected = chrom == "X" ? lrrShift : chrom == "Y" ? yShift : 0;
      EXPECT_NEAR(std::stod(b.lrr[m][n]) - std::stod(a.lrr[m][n]), expected, 0.0015) << "line " << m + 1;
    }
    if (kind == "XXY") {
      EXPECT_GT(callsChanged, 0);
      EXPECT_GT(b.hetRate(X, n), 0.1);
      EXPECT_GT(b.callRate(Y, n), 0.75);
    } else if (kind == "X0") {
      EXPECT_GT(callsChanged, 0);
      EXPECT_LT(b.hetRate(X, n), 0.03);
      EXPECT_LT(b.callRate(Y, n), 0.4);
    } else if (kind == "wavy") {
      EXPECT_NE(b.meanLrr(X, n), a.meanLrr(X, n));
    }
  }
}

// A bad item stops the run before it writes anything, with one ERROR line naming it.
TEST(Simulator, BadPlantItemsRefused) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--plant", "flip:1"}, "ERROR: --plant flip:1: unknown kind flip; the kinds are swap,"},
      {{"--plant", "swap"}, "ERROR: --plant swap: swap needs a chromosome, as in swap:1"},
      {{"--plant", "swap:7"}, "ERROR: --plant swap:7: chromosome 7 is not in the cohort (1, 2, X, Y, XY, MT)"},
      {{"--plant", "lrr-shift:22"}, "ERROR: --plant lrr-shift:22: chromosome 22 is not in the cohort"},
      {{"--plant", "swap:Y"}, "ERROR: --plant swap:Y: chromosome Y has no phased .sample file"},
      {{"--plant", "theta-shift:1,theta-shift:1"}, "ERROR: --plant theta-shift:1 given twice"},
      {{"--plant", "xxy:0"}, "ERROR: --plant xxy needs an integer from 1 to"},
      {{"--plant", "loss-of-y:2:0.6-0.2"}, "ERROR: --plant loss-of-y needs a number from 0.6"},
      {{"--plant", "loss-of-y:2:0.3"}, "ERROR: --plant loss-of-y:2:0.3: loss-of-y's fractions are LO-HI"},
      {{"--plant", "xxy:200"}, "ERROR: more planted samples than the cohort can spare"},
      {{"--plant", "xxy:100"}, "ERROR: more planted samples than the cohort can spare: xxy:100 finds no more males"},
      {{"--plant", "x0:1"}, "ERROR: --plant x0:1 needs --sex-chromosomes"},
      {{"--plant", "sex-mismatch:1"}, "ERROR: --plant sex-mismatch:1 needs --sex-chromosomes"},
      {{"--plant", "loss-of-y:1"}, "ERROR: --plant loss-of-y:1 needs --sex-chromosomes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first[1]);
    TempDir dir;
    // Without --sex-chromosomes for the items that name it.
    const bool sex = c.second.find("needs --sex") == std::string::npos;
    RunResult r = simulateGenome(dir, c.first, sex);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.second, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fileExists(dir.file("c.bim")));
  }
  // Swaps and shifts on the one chromosome of a cohort without --chromosomes, which has no sex
  // chromosomes; the next run there without planting leaves no truth file behind.
  TempDir one;
  const std::vector<std::string> args = {"--samples", "30", "--variants", "50", "--chr", "7", "--out-dir", one.path(),
                                         "--prefix", "c"};
  auto withArgs = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), args.begin(), args.end());
    return runProgram(SIMULATE_COHORT_BIN, extra, one.path());
  };
  RunResult r = withArgs({"--sex-chromosomes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: --sex-chromosomes needs a genome-wide cohort (--chromosomes K)\n");
  r = withArgs({"--plant", "swap:7,lrr-shift:7"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto truth = truthRows(one);
  ASSERT_EQ(truth.size(), 4u);
  EXPECT_EQ(truth[3][0] + truth[3][1], "lrr_shift7");
  ASSERT_EQ(withArgs({}).status, 0);
  EXPECT_FALSE(fileExists(one.file("c.truth.tsv")));
}

namespace {

  uint32_t le(const std::string &b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; k--) v = v << 8 | (uint8_t) b.at(at + k);
    return v;
  }

  // A BGEN block (layout 2, zlib) as a reader sees it: the identifying data, raw and parsed, and
  // the genotype data inflated.
  struct BgenBlock {
    std::string raw, varId, rsid, chr, genotypes;
    uint32_t pos = 0;
    std::vector<std::string> alleles;
  };

  std::vector<BgenBlock> readBgen(const std::string &path, std::string *header = nullptr) {
    const std::string b = readFile(path);
    size_t p = le(b, 0, 4) + 4;
    if (header) *header = b.substr(0, p);
    std::vector<BgenBlock> blocks;
    while (p < b.size()) {
      BgenBlock v;
      const size_t start = p;
      auto field = [&](int lengthBytes) {
        const size_t n = le(b, p, lengthBytes);
        p += lengthBytes + n;
        return b.substr(p - n, n);
      };
      v.varId = field(2);
      v.rsid = field(2);
      v.chr = field(2);
      v.pos = le(b, p, 4);
      p += 4;
      const int K = le(b, p, 2);
      p += 2;
      for (int k = 0; k < K; k++) v.alleles.push_back(field(4));
      v.raw = b.substr(start, p - start);
      const uint32_t C = le(b, p, 4), D = le(b, p + 4, 4);
      v.genotypes.resize(D);
      uLongf length = D;
      EXPECT_EQ(uncompress((Bytef *) &v.genotypes[0], &length, (const Bytef *) b.data() + p + 8, C - 4), Z_OK);
      p += 4 + C;
      blocks.push_back(v);
    }
    return blocks;
  }

  // A file's content as its readers see it, whatever the compressor's version: gzip inflated,
  // BGEN genotype blocks inflated.
  std::string content(const std::string &path) {
    if (path.size() < 5 || path.substr(path.size() - 5) != ".bgen") return readGz(path);
    std::string text;
    for (const BgenBlock &v : readBgen(path, &text)) text += v.raw + v.genotypes;
    return text;
  }

  // A genome-wide cohort of chromosomes 1, 2 and the sex chromosomes in three genotyping sets,
  // large enough for shares of variants.
  RunResult simulateLarger(const TempDir &dir, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--samples", "120", "--variants", "1500", "--chromosomes", "2", "--sets", "3",
                                     "--sex-chromosomes", "--seed", "4", "--gzip-matrices", "--out-dir", dir.path(), "--prefix", "c"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(SIMULATE_COHORT_BIN, args, dir.path());
  }

  double sd(const std::vector<double> &x) {
    const double m = mean(x);
    double ss = 0;
    for (double v : x) ss += (v - m) * (v - m);
    return x.size() > 1 ? std::sqrt(ss / (x.size() - 1)) : 0;
  }

  // What makes arrays look real, measured from the written files: the shares of autosomal
  // variants whose theta rises with the copies of the .bim's first allele and whose first
  // allele is the major one; the spread of the samples' LRR levels and their largest LRR SD; the
  // variants whose probe failed (call, LRR and theta missing together in at least half the
  // samples, and in how many at least); the spread over variants of the difference between two
  // sets' theta clusters; and the .bim's repeated IDs.
  struct ArrayLook {
    double thetaRisesShare = 0, majorFirstShare = 0, levelSd = 0, maxLrrSd = 0, setShiftSd = 0;
    int failingProbes = 0, repeatedIds = 0;
    double failingLeast = 1;
  };

  ArrayLook lookOf(const std::string &prefix) {
    const ArrayData a(prefix);
    ArrayLook look;
    const size_t N = a.fam.size();
    std::map<std::string, std::string> setOf;
    for (const std::string &l : splitLines(readFile(prefix + ".sample_info.txt"))) {
      const std::vector<std::string> w = words(l);
      setOf[w[1]] = w[3];
    }
    std::vector<size_t> autosomes = a.lines("1"), two = a.lines("2");
    autosomes.insert(autosomes.end(), two.begin(), two.end());
    int rises = 0, oriented = 0, majorFirst = 0;
    std::vector<double> shifts;
    auto theta = [&](size_t m, size_t n) { return std::stod(a.theta[m][n]); };
    for (size_t m : autosomes) {
      std::vector<double> hom[2], bySet[2];
      int copies = 0, called = 0;
      for (size_t n = 0; n < N; n++) {
        const int c = a.code(m, n);
        if (c == 1) continue;
        called++;
        copies += c == 0 ? 2 : c == 2;
        if (c == 2 || a.theta[m][n] == "NA") continue;
        hom[c == 3].push_back(theta(m, n));
        const std::string &set = setOf[a.fam[n][1]];
        if (c == 3 && (set == "set1" || set == "set2")) bySet[set == "set2"].push_back(theta(m, n));
      }
      if (hom[0].size() >= 3 && hom[1].size() >= 3) {
        oriented++;
        rises += mean(hom[0]) > mean(hom[1]);
      }
      majorFirst += called && copies > 1.2 * called; // frequency of the first allele above 0.6
      if (bySet[0].size() >= 10 && bySet[1].size() >= 10) shifts.push_back(mean(bySet[0]) - mean(bySet[1]));
    }
    look.thetaRisesShare = (double) rises / oriented;
    look.majorFirstShare = (double) majorFirst / autosomes.size();
    look.setShiftSd = sd(shifts);

    std::vector<double> levels;
    for (size_t n = 0; n < N; n++) {
      std::vector<double> v;
      for (size_t m : autosomes)
        if (a.lrr[m][n] != "NA") v.push_back(std::stod(a.lrr[m][n]));
      levels.push_back(median(v));
      look.maxLrrSd = std::max(look.maxLrrSd, sd(v));
    }
    look.levelSd = sd(levels);

    std::map<std::string, int> ids;
    for (size_t m = 0; m < a.bim.size(); m++) {
      look.repeatedIds += ++ids[a.bim[m][1]] == 2;
      int failed = 0;
      for (size_t n = 0; n < N; n++) failed += a.code(m, n) == 1 && a.lrr[m][n] == "NA" && a.theta[m][n] == "NA";
      if (failed * 2 >= (int) N) {
        look.failingProbes++;
        look.failingLeast = std::min(look.failingLeast, (double) failed / N);
      }
    }
    return look;
  }

} // namespace

// By default the arrays look as real ones do; --no-realism keeps the idealised arrays of the
// older simulator: one theta orientation, every sample at the same LRR level, no failing probes,
// no batch shifts, IDs repeated across chromosomes and a first allele that is sometimes the major
// one. Either way no healthy sample reaches the noisy arrays' LRR SD of 0.3.
TEST(Simulator, ArraysLookRealUnlessAskedOtherwise) {
  struct Case {
    std::vector<std::string> options;
    double risesLo, risesHi, majorFirstHi, levelSdLo, levelSdHi, setShiftSdLo, setShiftSdHi;
    int failingLo, failingHi;
    bool repeatedIds;
  };
  const std::vector<Case> cases = {
      {{}, 0.4, 0.6, 0.002, 0.03, 0.08, 0.012, 1, 3, 1000, false},
      {{"--no-realism"}, 0, 0, 1, 0, 0.02, 0, 0.011, 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options.empty() ? "realism" : c.options[0]);
    TempDir dir;
    const RunResult sim = simulateLarger(dir, c.options);
    ASSERT_EQ(sim.status, 0) << sim.err;
    const ArrayLook look = lookOf(dir.file("c"));
    EXPECT_GE(look.thetaRisesShare, c.risesLo);
    EXPECT_LE(look.thetaRisesShare, c.risesHi);
    if (c.repeatedIds) {
      EXPECT_GT(look.majorFirstShare, 0.05); // the older first allele: major for some variants
      EXPECT_GT(look.repeatedIds, 0);
    } else {
      EXPECT_LE(look.majorFirstShare, c.majorFirstHi);
      EXPECT_EQ(look.repeatedIds, 0);
    }
    EXPECT_GE(look.levelSd, c.levelSdLo);
    EXPECT_LE(look.levelSd, c.levelSdHi);
    EXPECT_LT(look.maxLrrSd, 0.3);
    EXPECT_GE(look.setShiftSd, c.setShiftSdLo);
    EXPECT_LE(look.setShiftSd, c.setShiftSdHi);
    EXPECT_GE(look.failingProbes, c.failingLo);
    EXPECT_LE(look.failingProbes, c.failingHi);
    if (look.failingProbes) {
      EXPECT_GT(look.failingLeast, 0.75);
    }
  }
}

// --no-realism writes the older simulator's bytes: the content of every file of a small planted
// cohort as the simulator wrote it before realism existed (CRC-32 of the inflated content).
TEST(Simulator, NoRealismWritesTheOlderCohort) {
  const std::map<std::string, uint32_t> older = {
      {"c.bed", 0x38401f58u},
      {"c.bim", 0x5109a231u},
      {"c.chr1.imputed1.bgen", 0x3bdf1b5bu},
      {"c.chr1.imputed1.sample", 0x0fdeb7feu},
      {"c.chr1.imputed2.bgen", 0x8f7e058du},
      {"c.chr1.imputed2.sample", 0x0fdeb7feu},
      {"c.chr1.phased.haps.gz", 0x38fc5103u},
      {"c.chr1.phased.sample", 0xa3408fb1u},
      {"c.chr2.imputed1.bgen", 0xbff1745bu},
      {"c.chr2.imputed1.sample", 0x0fdeb7feu},
      {"c.chr2.imputed2.bgen", 0x57d9b0e0u},
      {"c.chr2.imputed2.sample", 0x0fdeb7feu},
      {"c.chr2.phased.haps.gz", 0xfa94717eu},
      {"c.chr2.phased.sample", 0xf6292faeu},
      {"c.chrX.imputed1.bgen", 0xfb2fa532u},
      {"c.chrX.imputed1.sample", 0x0fdeb7feu},
      {"c.chrX.imputed2.bgen", 0xe4bc40f3u},
      {"c.chrX.imputed2.sample", 0x0fdeb7feu},
      {"c.chrX.phased.haps.gz", 0xdf8a989bu},
      {"c.chrX.phased.sample", 0xf6292faeu},
      {"c.fam", 0xbd4fa4c8u},
      {"c.lrr.txt", 0xbf070939u},
      {"c.planted.txt", 0x0de81559u},
      {"c.sample_info.txt", 0x12b8410cu},
      {"c.theta.txt", 0x698f028cu},
      {"c.truth.tsv", 0x71c839c8u},
  };
  for (const bool realism : {false, true}) {
    SCOPED_TRACE(realism ? "realism" : "--no-realism");
    TempDir dir;
    std::vector<std::string> args = {"--samples", "60", "--variants", "150", "--chromosomes", "2", "--sex-chromosomes",
                                     "--sets", "2", "--seed", "11", "--wavy", "1", "--noisy-baf", "1",
                                     "--contaminate", "0.1:1", "--out-dir", dir.path(), "--prefix", "c", "--plant",
                                     "swap:1,lrr-shift:2,theta-shift:X,sex-mismatch:1,xxy:1,x0:1,loss-of-y:2"};
    if (!realism) args.push_back("--no-realism");
    const RunResult sim = runProgram(SIMULATE_COHORT_BIN, args, dir.path());
    ASSERT_EQ(sim.status, 0) << sim.err;
    // The bad-variants listing came later: every file the older simulator wrote is there.
    std::set<std::string> names = fileNames(dir);
    EXPECT_EQ(names.erase("c.bad_variants.tsv"), 1u);
    ASSERT_EQ(names.size(), older.size());
    for (const auto &f : older) {
      const std::string text = content(dir.file(f.first));
      const uint32_t crc = crc32(0, (const Bytef *) text.data(), text.size());
      // With realism the array's files and every file made from its variants differ; the samples,
      // their lists and what was planted stay.
      bool variants = false;
      for (const std::string end : {".bed", ".bim", ".lrr.txt", ".theta.txt", ".haps.gz", ".bgen"})
        variants |= f.first.size() > end.size() && f.first.compare(f.first.size() - end.size(), end.size(), end) == 0;
      if (realism && variants) {
        EXPECT_NE(crc, f.second) << f.first;
      } else {
        EXPECT_EQ(crc, f.second) << f.first;
      }
    }
  }
}

// The bad-variants listing names, line by line, each designed fault the data show: a failing
// probe's calls mostly missing, one set's calls missing more than the other's, heterozygous calls
// whose theta sits at a homozygous cluster, frequent LRR below -2; a variant it leaves out shows
// none (autosomes, where every kind can be seen from the array alone).
TEST(Simulator, BadVariantsListingNamesTheDesignedFaultsTheDataShow) {
  TempDir dir;
  const RunResult sim =
      runProgram(SIMULATE_COHORT_BIN,
                 {"--samples", "300", "--variants", "2000", "--chromosomes", "2", "--sex-chromosomes", "--sets", "2",
                  "--gzip-matrices", "--seed", "7", "--out-dir", dir.path(), "--prefix", "c"},
                 dir.path());
  ASSERT_EQ(sim.status, 0) << sim.err;
  const ArrayData a(dir.file("c"));
  std::vector<int> setOf;
  const std::vector<std::string> info = splitLines(readFile(dir.file("c.sample_info.txt")));
  for (size_t i = 1; i < info.size(); i++) {
    const std::vector<std::string> w = words(info[i]);
    ASSERT_EQ(w[1], a.fam[i - 1][1]);
    setOf.push_back(w[3] == "set1" ? 0 : 1);
  }
  std::map<size_t, std::set<std::string>> listed; // .bim line (from 0) -> kinds
  const std::vector<std::string> rows = splitLines(readFile(dir.file("c.bad_variants.tsv")));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "chrom\tline\tsnpID\tkind\tset");
  for (size_t r = 1; r < rows.size(); r++) {
    std::vector<std::string> f;
    std::istringstream in(rows[r]);
    for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
    ASSERT_EQ(f.size(), 5u) << rows[r];
    const size_t m = std::stoul(f[1]) - 1;
    ASSERT_LT(m, a.bim.size());
    EXPECT_EQ(a.bim[m][0], f[0]);
    EXPECT_EQ(a.bim[m][1], f[2]);
    EXPECT_EQ(f[4] != "NA", f[3] == "set_missingness") << rows[r];
    if (f[3] != "scrambled_phase") listed[m].insert(f[3] == "set_missingness" ? f[3] + ":" + f[4] : f[3]);
  }
  std::map<std::string, int> shownOf;
  for (size_t m = 0; m < a.bim.size(); m++) {
    if (a.bim[m][0] != "1" && a.bim[m][0] != "2") continue;
    double missing[2] = {0, 0}, size[2] = {0, 0}, hetTheta = 0;
    int hets = 0, called = 0, low = 0;
    for (size_t n = 0; n < setOf.size(); n++) {
      const int c = a.code(m, n);
      size[setOf[n]]++;
      missing[setOf[n]] += c == 1;
      if (c == 1) continue;
      called++;
      if (a.lrr[m][n] != "NA" && std::stod(a.lrr[m][n]) < -2) low++;
      if (c == 2 && a.theta[m][n] != "NA") {
        hets++;
        hetTheta += std::stod(a.theta[m][n]);
      }
    }
    std::set<std::string> shown, expected = listed[m];
    const double share[2] = {missing[0] / size[0], missing[1] / size[1]};
    if ((missing[0] + missing[1]) / (size[0] + size[1]) > 0.7) shown.insert("failing_probe");
    else if (std::fabs(share[0] - share[1]) > 0.1) shown.insert(std::string("set_missingness:set") + (share[0] > share[1] ? "1" : "2"));
    // Too few calls left to show clusters or LRR: a failing probe's, or a rare variant's hets.
    if (shown.count("failing_probe")) expected = {"failing_probe"};
    else {
      if (hets >= 3 && std::fabs(hetTheta / hets - 0.5) > 0.25) shown.insert("bad_clusters");
      if (hets < 3) expected.erase("bad_clusters");
      if (low > 0.01 * called) shown.insert("large_lrr");
    }
    EXPECT_EQ(shown, expected) << a.bim[m][1];
    for (const std::string &k : shown) shownOf[k.substr(0, k.find(':'))]++;
  }
  for (const char *kind : {"failing_probe", "set_missingness", "bad_clusters", "large_lrr"})
    EXPECT_GT(shownOf[kind], 0) << kind;
}

// The short mitochondrial region no longer refuses a cohort whose gaps happen to overrun it (the
// older simulator stopped with "--variants too large" on this seed): every sex chromosome's
// variants lie in their region, in order, each at its own position, as many as planned.
TEST(Simulator, ShortRegionsHoldTheirVariantsWhateverTheSeed) {
  struct Region {
    long long after, before;
  };
  const std::map<std::string, std::vector<Region>> regions = {
      {"X", {{2699520, 154931044}}},
      {"XY", {{60000, 2699520}, {154931043, 155260561}}},
      {"Y", {{2649520, 28800000}}},
      {"MT", {{0, 16570}}}};
  for (const bool realism : {true, false}) {
    SCOPED_TRACE(realism ? "realism" : "--no-realism");
    TempDir dir;
    std::vector<std::string> args = {"--chromosomes", "3", "--sex-chromosomes", "--samples", "500", "--variants",
                                     "2000", "--seed", "1", "--out-dir", dir.path(), "--prefix", "c"};
    if (!realism) args.push_back("--no-realism");
    const RunResult sim = runProgram(SIMULATE_COHORT_BIN, args, dir.path());
    ASSERT_EQ(sim.status, 0) << sim.err;
    std::map<std::string, std::vector<long long>> positions;
    std::map<std::string, double> lastMorgans;
    for (const std::string &l : splitLines(readFile(dir.file("c.bim")))) {
      const std::vector<std::string> b = words(l);
      if (!regions.count(b[0])) continue;
      const long long pos = std::stoll(b[3]);
      bool inside = false;
      for (const Region &r : regions.at(b[0])) inside |= pos > r.after && pos < r.before;
      EXPECT_TRUE(inside) << l;
      std::vector<long long> &at = positions[b[0]];
      if (!at.empty()) {
        EXPECT_LT(at.back(), pos) << l;
        EXPECT_LE(lastMorgans[b[0]], std::stod(b[2])) << l;
      }
      at.push_back(pos);
      lastMorgans[b[0]] = std::stod(b[2]);
    }
    EXPECT_EQ(positions["X"].size(), 1000u);
    EXPECT_EQ(positions["Y"].size(), 200u);
    EXPECT_EQ(positions["XY"].size(), 100u);
    EXPECT_EQ(positions["MT"].size(), 50u);
  }
}

namespace {

  // The lines of a .sample file after its two header lines, split into words.
  std::vector<std::vector<std::string>> sampleLines(const std::string &path) {
    std::vector<std::vector<std::string>> rows;
    const std::vector<std::string> lines = splitLines(readFile(path));
    for (size_t i = 2; i < lines.size(); i++) rows.push_back(words(lines[i]));
    return rows;
  }

  const std::vector<std::string> SAMPLE_FILES = {"c.chr1.phased.sample", "c.chrX.phased.sample",
                                                 "c.chr1.imputed1.sample", "c.chrX.imputed2.sample"};
  const std::vector<std::string> BGEN_FILES = {"c.chr1.imputed1.bgen", "c.chr2.imputed2.bgen", "c.chrX.imputed1.bgen"};

} // namespace

// The ID schemes users meet change only the IDs they name: the .sample files' ID_1 (plink2's
// FID 0; bcftools' IID twice in the phased files) or the BGEN files' variant IDs (imputation
// servers' chr:pos:ref:alt, in both ID fields); every other byte is that of the cohort without
// the option.
TEST(Simulator, IdSchemesChangeOnlyTheirIds) {
  TempDir plain;
  ASSERT_EQ(simulateGenome(plain, {}).status, 0);
  std::map<std::string, std::string> rsidAt; // chr:pos -> the .bim's ID
  for (const std::string &l : splitLines(readFile(plain.file("c.bim")))) {
    const std::vector<std::string> b = words(l);
    rsidAt[b[0] + ":" + b[3]] = b[1];
  }
  // Per case: ID_1 of the phased and of the imputed lines ("" the old one, "IID" the line's
  // ID_2), and the BGEN variant ID's prefix before chr:pos:a1:a2 (none: the array's rsID).
  struct Case {
    std::vector<std::string> options;
    std::string phasedId1, imputedId1;
    const char *idPrefix;
  };
  const std::vector<Case> cases = {
      {{}, "", "", nullptr},
      {{"--fid0"}, "0", "0", nullptr},
      {{"--iid-twice"}, "IID", "", nullptr},
      {{"--fid0", "--iid-twice"}, "IID", "0", nullptr},
      {{"--imputed-ids", "chrpos"}, "", "", ""},
      {{"--imputed-ids", "chrpos-chr"}, "", "", "chr"},
  };
  for (const Case &c : cases) {
    std::string name;
    for (const std::string &o : c.options) name += o + " ";
    SCOPED_TRACE(name);
    TempDir dir;
    const RunResult sim = simulateGenome(dir, c.options);
    ASSERT_EQ(sim.status, 0) << sim.err;
    for (const std::string &f : fileNames(plain)) {
      const bool sample = f.size() > 7 && f.substr(f.size() - 7) == ".sample";
      const bool bgen = f.size() > 5 && f.substr(f.size() - 5) == ".bgen";
      if (!sample && !bgen) {
        EXPECT_EQ(readFile(dir.file(f)), readFile(plain.file(f))) << f;
      }
    }
    for (const std::string &f : SAMPLE_FILES) {
      SCOPED_TRACE(f);
      const auto before = sampleLines(plain.file(f)), after = sampleLines(dir.file(f));
      ASSERT_EQ(before.size(), after.size());
      ASSERT_GT(before.size(), 100u);
      const std::string &id1 = f.find("phased") != std::string::npos ? c.phasedId1 : c.imputedId1;
      for (size_t i = 0; i < before.size(); i++) {
        EXPECT_EQ(after[i][1], before[i][1]);
        EXPECT_EQ(after[i][2], before[i][2]);
        EXPECT_EQ(after[i][0], id1.empty() ? before[i][0] : id1 == "IID" ? before[i][1] : id1);
      }
    }
    for (const std::string &f : BGEN_FILES) {
      SCOPED_TRACE(f);
      std::string headerBefore, headerAfter;
      const auto before = readBgen(plain.file(f), &headerBefore), after = readBgen(dir.file(f), &headerAfter);
      EXPECT_EQ(headerAfter, headerBefore);
      ASSERT_EQ(before.size(), after.size());
      int rsids = 0;
      for (size_t i = 0; i < before.size(); i++) {
        const BgenBlock &v = after[i];
        EXPECT_EQ(v.genotypes, before[i].genotypes);
        EXPECT_EQ(v.alleles, before[i].alleles);
        const std::string chrPos = v.chr + ":" + std::to_string(v.pos);
        const std::string chrPosAlleles = chrPos + ":" + v.alleles[0] + ":" + v.alleles[1];
        if (c.idPrefix) {
          EXPECT_EQ(v.varId, c.idPrefix + chrPosAlleles);
          EXPECT_EQ(v.rsid, v.varId);
        } else {
          EXPECT_EQ(v.varId, chrPosAlleles);
          const auto rs = rsidAt.find(chrPos);
          EXPECT_EQ(v.rsid, rs == rsidAt.end() ? "." : rs->second);
          rsids += rs != rsidAt.end();
        }
      }
      if (!c.idPrefix) {
        EXPECT_GT(rsids, 0);
      }
    }
  }
}

// --ref-alt-coding: the phased and imputed files name each variant's alleles REF first, REF the
// .bim's second (major) allele for most variants and its first (minor) one for some, the
// haplotype codes following; the array's files stay, .bim minor allele first. Without it the
// haplotypes name the .bim's first allele in column 5 on every line.
TEST(Simulator, RefAltCodingNamesRefFirstAgainstAMinorFirstBim) {
  TempDir plain, coded;
  ASSERT_EQ(simulateGenome(plain, {}).status, 0);
  ASSERT_EQ(simulateGenome(coded, {"--ref-alt-coding"}).status, 0);
  for (const char *f : {"c.bim", "c.bed", "c.lrr.txt.gz", "c.theta.txt.gz", "c.fam", "c.chr1.phased.sample"})
    EXPECT_EQ(readFile(coded.file(f)), readFile(plain.file(f))) << f;
  std::map<std::string, std::pair<std::string, std::string>> bimAlleles; // ID -> A1, A2
  for (const std::string &l : splitLines(readFile(plain.file("c.bim")))) {
    const std::vector<std::string> b = words(l);
    bimAlleles[b[1]] = {b[4], b[5]};
  }
  for (const char *chrom : {"1", "2", "X"}) {
    SCOPED_TRACE(chrom);
    const std::string base = std::string("c.chr") + chrom;
    const std::vector<std::string> before = splitLines(readGz(plain.file(base + ".phased.haps.gz")));
    const std::vector<std::string> after = splitLines(readGz(coded.file(base + ".phased.haps.gz")));
    ASSERT_EQ(before.size(), after.size());
    std::map<long long, std::string> refAt; // position -> REF
    int refIsA1 = 0;
    for (size_t i = 0; i < before.size(); i++) {
      const std::vector<std::string> h0 = words(before[i]), h = words(after[i]);
      const auto &bim = bimAlleles.at(h[1]);
      EXPECT_EQ(h0[4], bim.first); // default: column 5, the allele coded 1, is A1
      refAt[std::stoll(h[2])] = h[3];
      if (h[3] == bim.second) {
        EXPECT_EQ(after[i], before[i]);
        continue;
      }
      refIsA1++;
      ASSERT_EQ(h[3] + h[4], bim.first + bim.second) << after[i];
      for (size_t k = 5; k < h.size(); k++) ASSERT_EQ(h[k], h0[k] == "1" ? "0" : "1") << after[i];
    }
    EXPECT_GT(refIsA1, before.size() * 0.05);
    EXPECT_LT(refIsA1, before.size() * 0.3);
    int shared = 0;
    for (int b = 1; b <= 2; b++)
      for (const BgenBlock &v : readBgen(coded.file(base + ".imputed" + std::to_string(b) + ".bgen"))) {
        const auto ref = refAt.find(v.pos);
        if (ref == refAt.end()) continue;
        EXPECT_EQ(v.alleles[0], ref->second) << v.varId;
        shared++;
      }
    EXPECT_GT(shared, (int) refAt.size() / 2);
  }
}
