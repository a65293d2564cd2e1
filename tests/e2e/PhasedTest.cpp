/*
 * Runs the real binary on small cohorts and compares its exit status, the phased section of its
 * console output and its tables with exact expected text. A test builds a Cohort, writes it into a
 * TempDir, which also yields the arguments, and then usually overwrites phased.sample or
 * phased.haps.gz before calling run. In those arguments, args[0] is the output prefix and args[5]
 * the prefix of the phased files. Malformed lines must end the run with status 1, while incomplete
 * but usable input must end with status 0 and, where due, warnings.
 */
#include <gtest/gtest.h>

#include "E2eSupport.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

// Serves both as the line prefix by which consoleSection finds this check and as the first bytes
// of the expected text, so the trailing blank matters.
static const std::string SECTION = "====> Checking haps.gz and sample files: ";

// Fits only runs whose .sample file has no unknown IDs: that warning prints between the path and
// the count, so tests that expect it spell the text out.
static std::string head(const std::string &prefix, uint64_t nPhased) {
  return SECTION + prefix + ".{haps.gz,sample}\n\nRead IDs of " + std::to_string(nPhased) + " samples in sample file\n";
}

// Keeps the cohort's order, so that ids[n] belongs to the sample with fam index n; the agreement
// test relies on this when it reverses the lines.
static std::vector<std::pair<std::string, std::string>> idsOf(const Cohort &c) {
  std::vector<std::pair<std::string, std::string>> ids;
  for (const SampleRow &r : c.samples) ids.push_back({r.id1, r.id2});
  return ids;
}

TEST(Phased, MalformedLinesStopAtTheFirstFault) {
  // Two phased samples; line 1 is always valid, so every fault is reported on line 2.
  Cohort c = Cohort::simple(2, 3);
  // After the five fields, two samples take exactly 8 characters, a blank and a code four times
  // over. The length cases below have another count, for example 9 with a trailing blank; the tab
  // case has 8 and so gets as far as the sample check.
  const std::string ok = "1 rs1 1000 A G 0 1 1 1";
  struct Case {
    const char *what;
    std::string line2, error;
  } cases[] = {
      {"trailing blank", "1 rs2 2000 A G 0 1 1 1 ", "has wrong length"},
      {"trailing carriage return", "1 rs2 2000 A G 0 1 1 1\r", "has wrong length"},
      {"two blanks before the first code", "1 rs2 2000 A G  0 1 1 1", "has wrong length"},
      {"only the five fields", "1 rs2 2000 A G", "has wrong length"},
      {"tabs instead of blanks", "1 rs2 2000 A G\t0\t1\t1\t1", "has sample 1 incorrectly formatted"},
      {"code 2 for sample 2", "1 rs2 2000 A G 0 1 2 1", "has sample 2 incorrectly formatted"},
      {"dot for sample 2", "1 rs2 2000 A G 0 1 1 .", "has sample 2 incorrectly formatted"},
      {"no blank before sample 2", "1 rs2 2000 A G 0 1x1 1", "has sample 2 incorrectly formatted"},
      {"four fields", "1 rs2 2000 A", "has too few fields"},
      {"empty line", "", "has too few fields"},
      {"blanks only", "   \t ", "has too few fields"},
      {"unknown snpID", "1 rs99 2000 A G 0 1 1 1", "contains snpID not in bim file"},
      // The faults are looked for in a fixed order: fields, length, snpID, samples.
      {"unknown snpID and wrong length", "1 rs99 2000 A G 0 1 1", "has wrong length"},
      {"unknown snpID and bad code", "1 rs99 2000 A G 0 2 1 1", "contains snpID not in bim file"},
  };
  TempDir dir;
  // The other inputs are written once and stay valid; each case replaces the haps file only.
  std::vector<std::string> args = c.write(dir.path());
  for (const Case &cs : cases) {
    writeText(dir.file("phased.haps.gz"), ok + "\n" + cs.line2 + "\n");
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 1) << cs.what;
    // The run stops inside this section, which therefore reaches to the end of the output:
    // equality also proves that nothing is printed after the error.
    EXPECT_EQ(consoleSection(r.out, SECTION), head(args[5], 2) + "ERROR: haps.gz file line 2 " + cs.error + "\n") << cs.what;
  }
}

TEST(Phased, SamplesOutsideTheComparisonAreStillValidated) {
  // Sample 2 of the .sample file is unknown; sample 3 has a missing array genotype at rs1.
  Cohort c = Cohort::simple(2, 1);
  // Code 3 is the missing array call; it takes this sample out of the comparison at rs1, but its
  // haplotype codes must still be checked.
  c.geno[0] = {0, 3};
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  // The unknown pair stands between the two known ones, so sample numbers in the errors count
  // .sample lines: F2 is sample 3 here, though it is second in the cohort.
  writeText(dir.file("phased.sample"), sampleFileText({{"F1", "I1"}, {"X", "Y"}, {"F2", "I2"}}));
  const std::string warn = "WARNING: sample file contains 1 IDs not in sample info file\n";
  struct Case {
    std::string haps, error;
  } cases[] = {
      {" 0 0 0 2 1 1", "ERROR: haps.gz file line 1 has sample 2 incorrectly formatted\n"},
      {" 0 0 1 1 1 x", "ERROR: haps.gz file line 1 has sample 3 incorrectly formatted\n"},
  };
  for (const Case &cs : cases) {
    writeText(dir.file("phased.haps.gz"), "1 rs1 1000 A G" + cs.haps + "\n");
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 1) << cs.haps;
    EXPECT_EQ(consoleSection(r.out, SECTION), SECTION + args[5] + ".{haps.gz,sample}\n\n" + warn +
                                        "Read IDs of 3 samples in sample file\n" + cs.error);
  }
}

TEST(Phased, NoPhasedSamplesGivesUndefinedStatistics) {
  Cohort c = Cohort::simple(2, 1);
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  writeText(dir.file("phased.sample"), sampleFileText({}));
  // With no samples the expected length after the five fields is zero, so this line is valid here,
  // although the same shape is a fault when two samples are listed.
  writeText(dir.file("phased.haps.gz"), "1 rs1 1000 A G\n");
  RunResult r = run(args, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(consoleSection(r.out, SECTION), head(args[5], 0) +
                                      "WARNING: 2 samples without phased haplotypes will be excluded from analysis\n"
                                      "Read phased haplotypes for 1 variants in haps.gz file\n\n\n");
  // num = 0: every statistic is 0/0.
  EXPECT_EQ(readGz(args[0] + ".phased_stats.txt.gz"), "snpID\tAF\tAFphased\tr2\nrs1\t-nan\t-nan\t-nan\n");
}

// The haps line of variant m with per-sample haplotypes hapsOfFam (by fam index); the
// .sample order is given by famIndOfLine, -1 for a sample unknown to the cohort.
static std::string hapsLineFor(const Cohort &c, int m, const std::vector<std::array<int, 2>> &hapsOfFam,
                               const std::vector<int> &famIndOfLine, std::array<int, 2> unknownHaps) {
  std::vector<std::array<int, 2>> haps;
  // One pair per .sample line, in that file's order: if famIndOfLine starts with 9, the line's
  // first two codes are those of hapsOfFam[9].
  for (int n : famIndOfLine) haps.push_back(n == -1 ? unknownHaps : hapsOfFam[n]);
  const BimRow &v = c.variants[m];
  return hapsLine(v.chr, v.id, v.pos, v.a1, v.a2, haps) + "\n";
}

TEST(Phased, AgreementTableAndSummary) {
  Cohort c = Cohort::simple(10, 3);
  // rs1: 9 compared samples whose r2 is exactly 0.9; sample 10 has no array call.
  c.geno[0] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 3};
  // Against the array calls the nine compared pairs sum to 1, 2, 2, 2, 2, 0, 0, 0, 0. The
  // covariance sum is -4 and the variance sums are 20/9 and 8, so r2 = 16 / (160/9) = 0.9; the
  // negative sign is lost in the square.
  std::vector<std::array<int, 2>> haps0 = {{0, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
                                           {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 1}};
  // rs2: two samples disagree, r2 low.
  c.geno[1] = {0, 1, 2, 0, 1, 2, 0, 1, 2, 2};
  // Samples 3 and 8 differ, 2 against 1 and 1 against 2, so both allele sums stay 11 of 20 and
  // only r2 shows it: (5.9 / 6.9) squared = 0.731149.
  std::vector<std::array<int, 2>> haps1 = {{0, 0}, {0, 1}, {1, 0}, {0, 0}, {1, 0},
                                           {1, 1}, {0, 0}, {1, 1}, {1, 1}, {1, 1}};
  // rs3: every array genotype the same, r2 undefined.
  c.geno[2] = std::vector<int>(10, 1);
  std::vector<std::array<int, 2>> haps2 = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 1},
                                           {1, 0}, {0, 1}, {1, 0}, {0, 1}, {0, 0}};
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());

  // .sample order: reversed, with an unknown sample in third place whose haplotypes
  // would change every statistic if it were compared.
  std::vector<std::pair<std::string, std::string>> ids = idsOf(c), sampleIds;
  std::vector<int> famIndOfLine;
  for (int n = 9; n >= 0; n--) {
    // True once, after fam indices 9 and 8 are in; the extra entry makes the size jump past 2,
    // giving 11 lines in all.
    if (famIndOfLine.size() == 2) {
      sampleIds.push_back({"X", "Y"});
      famIndOfLine.push_back(-1);
    }
    sampleIds.push_back(ids[n]);
    famIndOfLine.push_back(n);
  }
  writeText(dir.file("phased.sample"), sampleFileText(sampleIds));
  // The second rs2 line gives the unknown sample 0 0 instead of 1 1, yet its row must equal the
  // first one, which shows that these codes do not count.
  writeText(dir.file("phased.haps.gz"), hapsLineFor(c, 0, haps0, famIndOfLine, {1, 1}) +
                                            hapsLineFor(c, 1, haps1, famIndOfLine, {1, 1}) +
                                            hapsLineFor(c, 2, haps2, famIndOfLine, {1, 1}) +
                                            hapsLineFor(c, 1, haps1, famIndOfLine, {0, 0}));

  RunResult r = run(args, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  // The two low variants are the two rs2 lines: repeats count again, r2 of exactly 0.9 is not
  // below the limit, and the undefined r2 of rs3 is not counted.
  EXPECT_EQ(consoleSection(r.out, SECTION), SECTION + args[5] + ".{haps.gz,sample}\n\n"
                                  "WARNING: sample file contains 1 IDs not in sample info file\n"
                                  "Read IDs of 11 samples in sample file\n"
                                  "Read phased haplotypes for 4 variants in haps.gz file\n"
                                  "WARNING: 2 variants have r2<0.9 vs. bed file genotypes\n\n\n");
  // rs1: AF 4/18, AFphased 9/18; the repeated rs2 gets a second row.
  EXPECT_EQ(readGz(args[0] + ".phased_stats.txt.gz"), "snpID\tAF\tAFphased\tr2\n"
                                                      "rs1\t0.222222\t0.5\t0.9\n"
                                                      "rs2\t0.55\t0.55\t0.731149\n"
                                                      "rs3\t0.5\t0.45\t-nan\n"
                                                      "rs2\t0.55\t0.55\t0.731149\n");
  // Ours, row for row beside it: the alleles each line names for codes 0 and 1.
  std::string alleles = "snpID\tallele0\tallele1\n";
  // The index order must follow the haps lines written above, repeat included.
  for (int m : {0, 1, 2, 1}) alleles += c.variants[m].id + "\t" + c.variants[m].a1 + "\t" + c.variants[m].a2 + "\n";
  EXPECT_EQ(readGz(args[0] + ".phased_alleles.txt.gz"), alleles);
}

TEST(Phased, CoverageWarningBelowNinetyPercentOfBimVariants) {
  Cohort c = Cohort::simple(2, 1000);
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  // 900 is exactly 90% of the 1000 variants and must not warn; 899 is the first count that does.
  for (int lines : {899, 900}) {
    std::string haps;
    for (int m = 0; m < lines; m++) {
      const BimRow &v = c.variants[m];
      haps += hapsLine(v.chr, v.id, v.pos, v.a1, v.a2, c.hapsOf(m)) + "\n";
    }
    writeText(dir.file("phased.haps.gz"), haps);
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(consoleSection(r.out, SECTION),
              head(args[5], 2) + "Read phased haplotypes for " + std::to_string(lines) + " variants in haps.gz file\n" +
                  (lines == 899 ? "WARNING: >10% of variants in bim file not present in haps.gz file\n" : "") +
                  "\n\n");
  }
}

TEST(Phased, SamplesWithoutPhasedHaplotypes) {
  Cohort c = Cohort::simple(100, 2);
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());

  // Unchanged cohort: all 100 samples phased, no warning.
  RunResult r = run(args, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(consoleSection(r.out, SECTION), head(args[5], 100) + "Read phased haplotypes for 2 variants in haps.gz file\n\n\n");

  // 98 lines: 96 of the cohort and 2 unknown, so 4 cohort samples lack haplotypes.
  std::vector<std::pair<std::string, std::string>> ids = idsOf(c);
  ids.resize(96);
  ids.push_back({"U1", "V1"});
  ids.push_back({"U2", "V2"});
  writeText(dir.file("phased.sample"), sampleFileText(ids));
  std::string haps;
  for (int m = 0; m < 2; m++) {
    std::vector<std::array<int, 2>> h = c.hapsOf(m);
    // The line needs one pair for each of the 98 .sample lines, whatever the cohort's size; the
    // last two pairs go to the unknown samples.
    h.resize(98, {0, 1});
    const BimRow &v = c.variants[m];
    haps += hapsLine(v.chr, v.id, v.pos, v.a1, v.a2, h) + "\n";
  }
  writeText(dir.file("phased.haps.gz"), haps);
  r = run(args, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  // The lacking samples are counted against the cohort, 100 - 96 = 4, not against the 98 lines
  // read, which would give 2.
  EXPECT_EQ(consoleSection(r.out, SECTION), SECTION + args[5] + ".{haps.gz,sample}\n\n"
                                  "WARNING: sample file contains 2 IDs not in sample info file\n"
                                  "Read IDs of 98 samples in sample file\n"
                                  "WARNING: 4 samples without phased haplotypes will be excluded from analysis\n"
                                  "Read phased haplotypes for 2 variants in haps.gz file\n\n\n");
}
