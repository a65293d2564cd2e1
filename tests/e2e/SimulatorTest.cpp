#include <gtest/gtest.h>

#include <map>
#include <sstream>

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
