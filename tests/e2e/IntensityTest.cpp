/*
 * Runs the binary on small cohorts and compares its per-variant table, its per-sample table and
 * the LRR/theta part of its console output with exact expected text. A test edits a Cohort in
 * memory, has write() put it on disk and return the arguments, and may then overwrite the matrices
 * named by args[3] (LRR) and args[4] (theta) before the run. Expected text is written by hand, or
 * computed by expectedSnpStats for a larger cohort. Since text is compared, number formatting,
 * blank lines and the order of messages are part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "E2eSupport.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

namespace {

  const std::string SECTION_START = "====> Checking LRR and theta files: ";

  // The indexes count from 0, so args[3] and args[4] are arg4 and arg5 of the usage text. The
  // blank line after the file names belongs to the banner; what a test adds starts with the
  // progress dots.
  std::string banner(const std::vector<std::string> &args) { return SECTION_START + args[3] + " " + args[4] + "\n\n"; }

  // After the two names come six columns for each of the genotype codes 0, 1 and 2, then four
  // fractions over the whole set. expectedSnpStats appends its values in this same order.
  const std::string SNP_HEADER = "snpID\tgenotypingSet\tn0\tmuTheta0\tmuLRR0\tstdTheta0\tstdLRR0\trho0\tn1\tmuTheta1\t"
                                 "muLRR1\tstdTheta1\tstdLRR1\trho1\tn2\tmuTheta2\tmuLRR2\tstdTheta2\tstdLRR2\trho2\t"
                                 "fracMissLRR\tfracMissTheta\tfracMissGeno\tfracLargeLRR\n";
  const std::string SAMPLE_HEADER = "FID\tIID\tmissLRR\tmissTheta\tmissGeno\n";

  // Default stream formatting keeps six significant digits, so 1/3 becomes 0.333333. Expected
  // values must go through the same rounding to match the table as text.
  std::string fmt(double x) {
    std::ostringstream oss;
    oss << x;
    return oss.str();
  }

  // NA needs its own case because strtod finds no number in it and would return 0, a valid value.
  // strtod itself reads nan, inf and hexadecimal numbers, and stops at the first character that
  // does not fit, so "-0.025abc" gives -0.025.
  double entryValue(const std::string &e) { return e == "NA" ? NAN : strtod(e.c_str(), nullptr); }

  // The per-variant table computed straight from the cohort's matrices, genotypes and sets.
  std::string expectedSnpStats(const Cohort &c) {
    // Sets are numbered in the order in which the samples first name them, not alphabetically:
    // samples B, A, B give B = 0 and A = 1. The rows of the table follow this order.
    std::vector<std::string> sets;
    std::vector<int> setOf;
    for (const SampleRow &r : c.samples) {
      // For a name not seen before, find returns the end, so s equals the size and is also the
      // index the name gets from push_back.
      size_t s = std::find(sets.begin(), sets.end(), r.set) - sets.begin();
      if (s == sets.size()) sets.push_back(r.set);
      setOf.push_back(s);
    }
    std::string t = SNP_HEADER;
    // One row for each variant and set, variants outermost. A set without a usable sample still
    // gets its row.
    for (size_t m = 0; m < c.variants.size(); m++)
      for (size_t s = 0; s < sets.size(); s++) {
        int num[3] = {0, 0, 0};
        // Running sums for each genotype code, with x for theta and y for LRR. Means, deviations
        // and correlation all come from these after one pass over the samples.
        double x[3] = {0, 0, 0}, y[3] = {0, 0, 0}, xx[3] = {0, 0, 0}, xy[3] = {0, 0, 0}, yy[3] = {0, 0, 0};
        double size = 0, missL = 0, missT = 0, missG = 0, large = 0;
        for (size_t n = 0; n < c.samples.size(); n++) {
          if (setOf[n] != (int) s) continue;
          double l = entryValue(c.lrr[m][n]), th = entryValue(c.theta[m][n]);
          int g = c.geno[m][n];
          // The denominator of the four fractions counts the whole set, including samples with
          // missing values.
          size++;
          missL += std::isnan(l);
          missT += std::isnan(th);
          missG += g == 3;
          // A missing LRR compares false here and is not large, while an infinite one is.
          large += std::fabs(l) > 2;
          // A sample enters its class only when LRR, theta and genotype are all present. The
          // fractions above must be updated before this skip or they would miss just the samples
          // they count. The skip also keeps code 3 from indexing past the three-element arrays.
          if (std::isnan(l) || std::isnan(th) || g == 3) continue;
          num[g]++, x[g] += th, y[g] += l, xx[g] += th * th, xy[g] += th * l, yy[g] += l * l;
        }
        t += c.variants[m].id + "\t" + sets[s];
        for (int g = 0; g < 3; g++) {
          // An empty class divides 0 by 0, which gives NaN and carries through to its deviations
          // and correlation.
          double mx = x[g] / num[g], my = y[g] / num[g];
          // Sample deviation from the sums, with n - 1 below. Theta 0.1, 0.2, 0.3 has squares
          // summing to 0.14; minus 0.2 * 0.6 leaves 0.02, and the root of 0.02 / 2 is 0.1. A class
          // of one has 0 / 0 here, so it shows means but no deviation.
          double sx = std::sqrt((xx[g] - mx * x[g]) / (num[g] - 1)), sy = std::sqrt((yy[g] - my * y[g]) / (num[g] - 1));
          // Covariance over the product of the deviations. With theta 0.1, 0.2, 0.3 and LRR 0.2,
          // 0.4, 0.3 the products sum to 0.19; minus 0.3 * 0.6 leaves 0.01, and 0.01 / (2 * 0.1 *
          // 0.1) is 0.5.
          double rho = (xy[g] - my * x[g]) / ((num[g] - 1) * sx * sy);
          t += "\t" + std::to_string(num[g]) + "\t" + fmt(mx) + "\t" + fmt(my) + "\t" + fmt(sx) + "\t" + fmt(sy) +
               "\t" + fmt(rho);
        }
        // size is at least 1, because a set is listed only when a sample names it.
        t += "\t" + fmt(missL / size) + "\t" + fmt(missT / size) + "\t" + fmt(missG / size) + "\t" +
             fmt(large / size) + "\n";
      }
    return t;
  }

  // Expects plain newlines: text that already has \r\n would get a second \r.
  std::string crlf(const std::string &text) {
    std::string s;
    for (char ch : text) s += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return s;
  }

}

// Classes of 0, 1 and several samples, two sets listed B before A, missing spellings, large LRR,
// theta 0 and 1: the two tables and the console section, all by hand.
TEST(Intensity, SmallCohortTablesByHand) {
  Cohort c = Cohort::simple(6, 2, {"B", "A"});
  // The sets are dealt out in turn, which would put the last sample in A. Moving it leaves four
  // samples in B and two in A, so a single missing value weighs 0.25 in one set and 0.5 in the
  // other.
  c.samples[5].set = "B";
  // Code 3 is a missing genotype.
  c.geno = {{1, 3, 2, 0, 2, 2}, {0, 1, 0, 1, 0, 2}};
  c.theta = {{"0.5", "0.9", "0.1", "0.95", "0.2", "0.3"}, {"nan", "0", "1", "0.5", "0.9", "-0"}};
  c.lrr = {{"0.1", "NA", "0.2", "2.5", "0.4", "0.3"}, {"-inf", "-2", "2", "0", "1", "NA"}};
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  RunResult r = run(args, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // The two means, two deviations and correlation of an empty class; its count of 0 is written
  // separately. A class of one has its means and then three -nan.
  const std::string nan5 = "-nan\t-nan\t-nan\t-nan\t-nan";
  // In row rs2 B the first sample has LRR -inf and theta nan. It is left out of class 0, which
  // keeps two samples with theta 1 and 0.9, mean 0.95, but it still counts as large LRR: 1 of 4 is
  // 0.25.
  EXPECT_EQ(readGz(args[0] + ".snp_stats.txt.gz"),
            SNP_HEADER +
                "rs1\tB\t0\t" + nan5 + "\t1\t0.5\t0.1\t-nan\t-nan\t-nan\t3\t0.2\t0.3\t0.1\t0.1\t0.5\t0\t0\t0\t0\n"
                "rs1\tA\t1\t0.95\t2.5\t-nan\t-nan\t-nan\t0\t" + nan5 + "\t0\t" + nan5 + "\t0.5\t0\t0.5\t0.5\n"
                "rs2\tB\t2\t0.95\t1.5\t0.0707107\t0.707107\t1\t0\t" + nan5 + "\t0\t" + nan5 +
                "\t0.25\t0.25\t0\t0.25\n"
                "rs2\tA\t0\t" + nan5 + "\t2\t0.25\t-1\t0.353553\t1.41421\t1\t0\t" + nan5 + "\t0\t0\t0\t0\n");
  // Fractions over the two variants, whatever the set: one missing value gives 0.5.
  EXPECT_EQ(readGz(args[0] + ".sample_stats.txt.gz"), SAMPLE_HEADER +
                                                          "F1\tI1\t0\t0.5\t0\n"
                                                          "F2\tI2\t0.5\t0\t0.5\n"
                                                          "F3\tI3\t0\t0\t0\n"
                                                          "F4\tI4\t0\t0\t0\n"
                                                          "F5\tI5\t0\t0\t0\n"
                                                          "F6\tI6\t0.5\t0\t0\n");
  // Two variants times two sets make the 4 pairs. The theta share leaves out the missing value: 0,
  // 1 and -0 are 3 of 11 values, 0.272727. No class reaches five samples, so there is no line
  // about cluster order.
  EXPECT_EQ(consoleSection(r.out, SECTION_START), banner(args) + "\n"
                            "WARNING: 2 of 4 SNP x genotypingSet pairs have high LRR missingness >=0.1 and <1\n"
                            "WARNING: 1 of 4 SNP x genotypingSet pairs have high theta missingness >=0.1 and <1\n"
                            "WARNING: 1 of 4 SNP x genotypingSet pairs have high genotype missingness >=0.1 and <1\n"
                            "WARNING: 2 of 4 SNP x genotypingSet pairs have >1% frequency of |LRR|>2\n"
                            "WARNING: 0.272727 of theta values are 0 or 1\n"
                            "WARNING: 2 samples have >0.1 missing LRR \n"
                            "WARNING: 1 samples have >0.1 missing theta \n"
                            "WARNING: 1 samples have >0.1 missing genotypes \n"
                            "\n\n");
}

// Three sets, missing values and odd but valid entries; plain, gzip and CRLF matrices give the same result.
TEST(Intensity, TableMatchesDirectComputationInEveryEncoding) {
  Cohort c = Cohort::simple(13, 7, {"X", "Y", "Z"});
  c.lrr[0][4] = "NA";
  c.lrr[2][0] = "nan";
  c.theta[3][7] = "NaN";
  c.geno[4][2] = 3;
  c.geno[5][11] = 3;
  c.lrr[5][5] = "2.5";
  // Text after a number is accepted, and so is a hexadecimal number: +0x1p-2 is 0.25. entryValue
  // reads both the same way, so the expected table includes them.
  c.lrr[6][6] = "-0.025abc";
  c.theta[6][1] = "+0x1p-2";
  const std::string expected = expectedSnpStats(c);

  struct Encoding {
    std::string lrrName, thetaName;
    bool crlf;
  } encodings[] = {{"lrr.txt", "theta.txt", false},
                   {"lrr.txt.gz", "theta.txt.gz", false},
                   {"lrr.txt", "theta.txt", true},
                   {"lrr.txt.gz", "theta.txt", true}};
  // The console text of the first encoding, without its banner, is the reference for the others.
  std::string firstSection;
  for (const Encoding &e : encodings) {
    TempDir dir;
    std::vector<std::string> args = c.write(dir.path());
    // write() has already chosen matrix names; these replace them in the arguments, so the run
    // reads the files written just below.
    args[3] = dir.file(e.lrrName);
    args[4] = dir.file(e.thetaName);
    writeText(args[3], e.crlf ? crlf(matrixText(c.lrr)) : matrixText(c.lrr));
    writeText(args[4], e.crlf ? crlf(matrixText(c.theta)) : matrixText(c.theta));
    RunResult r = run(args, dir.path());
    ASSERT_EQ(r.status, 0) << e.lrrName << " " << e.crlf << "\n" << r.out << r.err;
    EXPECT_EQ(readGz(args[0] + ".snp_stats.txt.gz"), expected) << e.lrrName << " " << e.crlf;
    std::string sec = consoleSection(r.out, SECTION_START);
    // The banner holds file names that differ between rounds, so it is checked and then cut off.
    // This must stop the test on a mismatch: the placeholder for a missing section may be shorter
    // than the banner, and substr throws when it starts past the end.
    ASSERT_EQ(sec.compare(0, banner(args).size(), banner(args)), 0) << sec;
    sec = sec.substr(banner(args).size());
    if (firstSection.empty()) firstSection = sec;
    EXPECT_EQ(sec, firstSection) << e.lrrName << " " << e.crlf;
  }
}

// Many cases plant two faults, and the expected message shows which is met first. Lines are taken
// in order, and within a line both files are checked column by column, so a bad theta entry in
// column 1 comes before a surplus LRR token.
TEST(Intensity, ErrorsInTheirOrder) {
  // One valid line for three samples; three of them make a valid matrix.
  const std::string lrr3 = "0.1 0.2 0.3\n", theta3 = "0.4 0.5 0.6\n";
  const std::string lrrOk = lrr3 + lrr3 + lrr3, thetaOk = theta3 + theta3 + theta3;
  struct Case {
    std::string lrr, theta, error;
  } cases[] = {
      {lrr3 + lrr3, thetaOk, "ERROR: LRR file only contains 2 lines; expected 3"},
      {lrrOk, theta3, "ERROR: theta file only contains 1 lines; expected 3"},
      {lrr3 + lrr3, theta3 + theta3, "ERROR: LRR file only contains 2 lines; expected 3"},
      {"", "", "ERROR: LRR file only contains 0 lines; expected 3"},
      {lrr3 + "\n" + lrr3, thetaOk, "ERROR: LRR file line 2 only contains 0 tokens; expected 3"},
      {lrrOk, theta3 + theta3 + "0.4 0.5\n", "ERROR: theta file line 3 only contains 2 tokens; expected 3"},
      {lrr3 + " \t \n" + lrr3, theta3 + "\n" + theta3, "ERROR: LRR file line 2 only contains 0 tokens; expected 3"},
      // column by column: a bad entry in column 2 comes before a missing column 3
      {"0.1 0.2\n" + lrr3 + lrr3, "0.4 x 0.6\n" + theta3 + theta3,
       "ERROR: theta file line 1 has invalid entry in column 2: x"},
      {"0.1 0.2\n" + lrr3 + lrr3, "0.4 0.5\n" + theta3 + theta3,
       "ERROR: LRR file line 1 only contains 2 tokens; expected 3"},
      {"0.1 0.2 0.3\n0.1\n" + lrr3, theta3 + "x\n" + theta3,
       "ERROR: theta file line 2 has invalid entry in column 1: x"},
      {"0.1 na 0.3\n" + lrr3 + lrr3, "0.4 N/A 0.6\n" + theta3 + theta3,
       "ERROR: LRR file line 1 has invalid entry in column 2: na"},
      {lrr3 + "0.1 0.2 -\n" + lrr3, thetaOk, "ERROR: LRR file line 2 has invalid entry in column 3: -"},
      {lrr3 + lrr3 + ". 0.2 0.3\n", thetaOk, "ERROR: LRR file line 3 has invalid entry in column 1: ."},
      {lrrOk, theta3 + "0.4 N/A 0.6\n" + theta3, "ERROR: theta file line 2 has invalid entry in column 2: N/A"},
      {lrrOk, "0.4 1.0001 0.6\n" + theta3 + theta3,
       "ERROR: theta file line 1 has out-of-bounds entry in column 2: 1.0001"},
      {lrrOk, theta3 + "-0.0001 0.5 0.6\n" + theta3,
       "ERROR: theta file line 2 has out-of-bounds entry in column 1: -0.0001"},
      {lrrOk, theta3 + theta3 + "0.4 0.5 inf\n", "ERROR: theta file line 3 has out-of-bounds entry in column 3: inf"},
      {"0.1 0.2 bad\n" + lrr3 + lrr3, "0.4 2 0.6\n" + theta3 + theta3,
       "ERROR: theta file line 1 has out-of-bounds entry in column 2: 2"},
      // within one column: LRR short, theta short, LRR invalid, theta invalid, theta out of bounds
      {"0.1 x 0.3\n" + lrr3 + lrr3, "0.4\n" + theta3 + theta3, "ERROR: theta file line 1 only contains 1 tokens; expected 3"},
      {"0.1\n" + lrr3 + lrr3, "0.4\n" + theta3 + theta3, "ERROR: LRR file line 1 only contains 1 tokens; expected 3"},
      {"0.1 x 0.3\n" + lrr3 + lrr3, "0.4 5 0.6\n" + theta3 + theta3,
       "ERROR: LRR file line 1 has invalid entry in column 2: x"},
      {"0.1 0.2 x\n" + lrr3 + lrr3, "0.4 0.5 y\n" + theta3 + theta3,
       "ERROR: LRR file line 1 has invalid entry in column 3: x"},
      {"0.1 0.2 0.3 0.4\n" + lrr3 + lrr3, "0.4 0.5 0.6 0.7\n" + theta3 + theta3,
       "ERROR: LRR file line 1 contains more than 3 tokens"},
      {"0.1 0.2 0.3 0.4\n" + lrr3 + lrr3, "x 0.5 0.6\n" + theta3 + theta3,
       "ERROR: theta file line 1 has invalid entry in column 1: x"},
      {lrrOk, theta3 + theta3 + "0.4 0.5 0.6 \t 0.7\r\n", "ERROR: theta file line 3 contains more than 3 tokens"},
      // surplus lines are reported after the newline that ends the (here empty) line of dots
      {lrrOk + "\n0.1\n", thetaOk + "0.4\n", "\nERROR: LRR file contains more than 3 lines"},
      {lrrOk + "\n \n", thetaOk + "\n\n   x\n", "\nERROR: theta file contains more than 3 lines"},
  };
  // Written once for all cases: the other inputs stay valid, and each round replaces both
  // matrices, so no fault is left from the case before.
  Cohort c = Cohort::simple(3, 3);
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  for (const Case &k : cases) {
    writeText(args[3], k.lrr);
    writeText(args[4], k.theta);
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 1) << k.error;
    // Compares up to the end of the output, so anything printed after the error would fail the
    // test. Standard error stays empty: these messages go to standard output.
    EXPECT_EQ(fromSection(r.out, SECTION_START), banner(args) + k.error + "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Intensity, TrailingWhiteSpaceAndEmptyLinesPass) {
  Cohort c = Cohort::simple(3, 3);
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  // Leading blanks, mixed separators and trailing blanks leave three tokens per line. The lines
  // after the third hold white space alone and so do not count as surplus.
  writeText(args[3], "  0.1\t0.2 0.3  \n0.1 0.2 0.3\n0.1 0.2 0.3\n\n\n  \t\n");
  writeText(args[4], "0.4 0.5 0.6\r\n0.4 0.5 0.6\r\n0.4 0.5 0.6"); // last line without its newline
  RunResult r = run(args, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The first newline ends the line of dots, empty for three variants. The other two close the
  // section, with no warning between.
  EXPECT_EQ(consoleSection(r.out, SECTION_START), banner(args) + "\n\n\n");
}

// One dot before reading the 100th, 200th, ... line, so an error from line 100 on follows a dot.
TEST(Intensity, ProgressDots) {
  struct Case {
    int M;
    std::string dots;
  } cases[] = {{99, ""}, {100, "."}, {250, ".."}};
  for (const Case &k : cases) {
    Cohort c = Cohort::simple(2, k.M);
    TempDir dir;
    std::vector<std::string> args = c.write(dir.path());
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(consoleSection(r.out, SECTION_START), banner(args) + k.dots + "\n\n\n") << k.M;
  }
  struct ErrorCase {
    int line;
    std::string before;
  } errorCases[] = {{99, ""}, {100, "."}, {201, ".."}};
  Cohort c = Cohort::simple(2, 250);
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  for (const ErrorCase &k : errorCases) {
    Cohort bad = c;
    // Message positions count from 1 and the matrix from 0, so index 1 is column 2.
    bad.lrr[k.line - 1][1] = "x";
    writeText(args[3], matrixText(bad.lrr));
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fromSection(r.out, SECTION_START), banner(args) + k.before + "ERROR: LRR file line " + std::to_string(k.line) +
                                      " has invalid entry in column 2: x\n");
  }
}

// The bounds of the per-pair counters, each just reached and just missed.
TEST(Intensity, WarningBounds) {
  struct Case {
    std::string name;
    int N, M;
    std::vector<std::string> sets; // round robin over the samples; empty: one set
    // A plain function pointer, which a lambda converts to only when it captures nothing. That is
    // why the edits spell out their sample counts.
    void (*edit)(Cohort &);
    std::string warnings;
  } cases[] = {
      // Sets A (samples 0-9) and B (10-1010): 1 of 10 missing is counted, 100 of 1001 is not; all missing is not.
      {"missingness", 1011, 3, {}, [](Cohort &c) {
         // Three variants times two sets make the 6 pairs of the warnings.
         for (int n = 0; n < 1011; n++) c.samples[n].set = n < 10 ? "A" : "B";
         // 1 of 10 is exactly 0.1 and counts; 100 of 1001 is 0.0999 and does not.
         c.lrr[0][0] = "NA";
         for (int n = 10; n < 110; n++) c.lrr[0][n] = "NA";
         c.theta[1][3] = "nan";
         for (int n = 10; n < 110; n++) c.theta[1][n] = "NA";
         c.geno[1][4] = 3;
         for (int n = 10; n < 110; n++) c.geno[1][n] = 3;
         // A fraction of 1 falls outside the pair warnings, but these samples still count in the
         // per-sample lines. With three variants one missing value is already a third: 10 samples
         // of A and 100 of B give 110 for LRR.
         for (int n = 0; n < 10; n++) c.lrr[2][n] = "NA";
         // All 1001 samples of B plus sample 3 of A give the 1002 for theta.
         for (int n = 10; n < 1011; n++) c.theta[2][n] = "-nan";
       },
       "WARNING: 1 of 6 SNP x genotypingSet pairs have high LRR missingness >=0.1 and <1\n"
       "WARNING: 1 of 6 SNP x genotypingSet pairs have high theta missingness >=0.1 and <1\n"
       "WARNING: 1 of 6 SNP x genotypingSet pairs have high genotype missingness >=0.1 and <1\n"
       "WARNING: 110 samples have >0.1 missing LRR \n"
       "WARNING: 1002 samples have >0.1 missing theta \n"
       "WARNING: 101 samples have >0.1 missing genotypes \n"},
      // 1 of 100 large LRR is counted (2.0001 and -inf); exactly 2 and -2 are not large.
      {"large LRR", 100, 3, {}, [](Cohort &c) {
         c.lrr[0][0] = "2.0001";
         // Alternates both signs of the bound over all samples, so either one being taken as large
         // would add a third pair.
         for (int n = 0; n < 100; n++) c.lrr[1][n] = n % 2 ? "2" : "-2";
         c.lrr[2][5] = "-inf";
       },
       "WARNING: 2 of 3 SNP x genotypingSet pairs have >1% frequency of |LRR|>2\n"},
      // Classes of 5, 5, 5 are tested: theta means 0.2, 0.9, 0.8 out of order, 0.2, 0.2, 0.8 and
      // 0.2, 0.5, 0.8 in order; a class of 4 (whichever) is not tested even when out of order.
      {"cluster order", 15, 6, {}, [](Cohort &c) {
         // One row per variant, one column per genotype code.
         const char *means[6][3] = {{"0.2", "0.9", "0.8"}, {"0.2", "0.2", "0.8"}, {"0.2", "0.5", "0.8"},
                                    {"0.2", "0.9", "0.8"}, {"0.2", "0.9", "0.8"}, {"0.2", "0.9", "0.8"}};
         for (int m = 0; m < 6; m++)
           for (int n = 0; n < 15; n++) {
             // Samples 0-4 get code 0, 5-9 code 1 and 10-14 code 2.
             c.geno[m][n] = n / 5;
             c.theta[m][n] = means[m][n / 5];
           }
         // The last three variants each lose one sample from a different class, leaving 4. In the
         // last one the genotype is present and only LRR is missing, which must lower the class
         // count as well. One of 15 is below 0.1, so no pair warning appears, but one of six
         // variants is above it for the sample.
         c.geno[3][14] = 3;
         c.geno[4][0] = 3;
         c.lrr[5][5] = "NA";
       },
       "WARNING: 1 of 3 clusters with hom-minor count >= 5 have non-monotonic theta values\n"
       "WARNING: 1 samples have >0.1 missing LRR \n"
       "WARNING: 2 samples have >0.1 missing genotypes \n"},
      // 1 of 1000 theta values at 0 or 1 is reported, 1 of 1001 is not.
      {"theta 0 or 1 reached", 10, 100, {}, [](Cohort &c) { c.theta[42][3] = "1"; },
       "WARNING: 0.001 of theta values are 0 or 1\n"},
      {"theta 0 or 1 missed", 1001, 1, {}, [](Cohort &c) { c.theta[0][3] = "0"; }, ""},
      // No theta value at all: no share to report.
      {"no theta", 3, 2, {}, [](Cohort &c) {
         // Every pair has fraction 1, which the pair warning excludes, while the per-sample
         // warning has no upper bound and counts all three samples.
         for (auto &row : c.theta)
           for (auto &t : row) t = "NA";
       },
       "WARNING: 3 samples have >0.1 missing theta \n"},
  };
  for (const Case &k : cases) {
    Cohort c = Cohort::simple(k.N, k.M);
    k.edit(c);
    TempDir dir;
    std::vector<std::string> args = c.write(dir.path());
    RunResult r = run(args, dir.path());
    ASSERT_EQ(r.status, 0) << k.name << "\n" << r.out << r.err;
    // One dot per full hundred variants: of these cases only the one with 100 variants prints any.
    std::string dots(k.M / 100, '.');
    EXPECT_EQ(consoleSection(r.out, SECTION_START), banner(args) + dots + "\n" + k.warnings + "\n\n") << k.name;
  }
}

// Per-sample fractions over all M variants; more than a tenth missing is counted, exactly a tenth is not.
TEST(Intensity, SampleReport) {
  Cohort c = Cohort::simple(4, 10);
  // One of ten variants, the bound that must not be counted for the sample; the second sample,
  // with two, must be.
  c.lrr[0][0] = "NA";
  c.lrr[1][1] = "NA";
  c.lrr[2][1] = "nan";
  // A sample without any theta is reported with fraction 1.
  for (int m = 0; m < 10; m++) c.theta[m][2] = "NA";
  c.geno[3][3] = 3;
  c.geno[4][3] = 3;
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  RunResult r = run(args, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readGz(args[0] + ".sample_stats.txt.gz"), SAMPLE_HEADER +
                                                          "F1\tI1\t0.1\t0\t0\n"
                                                          "F2\tI2\t0.2\t0\t0\n"
                                                          "F3\tI3\t0\t1\t0\n"
                                                          "F4\tI4\t0\t0\t0.2\n");
  // The cohort is one set of four samples, so a single missing value is 0.25 of a pair and passes
  // the 0.1 bound. LRR is missing in three variants, theta in all ten and genotypes in two. The
  // first sample's 0.1 raises a pair warning but no sample warning.
  EXPECT_EQ(consoleSection(r.out, SECTION_START), banner(args) + "\n"
                            "WARNING: 3 of 10 SNP x genotypingSet pairs have high LRR missingness >=0.1 and <1\n"
                            "WARNING: 10 of 10 SNP x genotypingSet pairs have high theta missingness >=0.1 and <1\n"
                            "WARNING: 2 of 10 SNP x genotypingSet pairs have high genotype missingness >=0.1 and <1\n"
                            "WARNING: 1 samples have >0.1 missing LRR \n"
                            "WARNING: 1 samples have >0.1 missing theta \n"
                            "WARNING: 1 samples have >0.1 missing genotypes \n"
                            "\n\n");
  // Every variant still gets its row.
  EXPECT_EQ(splitLines(readGz(args[0] + ".snp_stats.txt.gz")).size(), 11u);
}
