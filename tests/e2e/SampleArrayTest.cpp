// The sample info, fam, bim and bed checks run through the real binary.
// A failing run stops inside these checks, so its whole console output is compared;
// a passing run is compared up to the end of the bed section only, since later
// checks add their own sections after it.

#include <gtest/gtest.h>

#include "E2eSupport.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

namespace {

  const std::string INFO_HEADER = "ID_1\tID_2\tID_imp\tgenotypingSet\tinUniformAncestrySet\n";

  // The heading ends with a blank line. In a failing run the error text follows it directly, so
  // the failure tests append their message to this string with nothing in between.
  std::string section(const std::string &what, const std::string &file) {
    return "====> Checking " + what + " file: " + file + "\n\n";
  }

  // The position of an entry in the vector matters as well as its count, since the sets are
  // compared in the order they are printed.
  struct SetSize {
    std::string name;
    int n;
  };

  // The number of sets comes from the vector, while N and the uniform count are passed in and must
  // agree with the cohort. For N = 3, sets B 2 and A 1 and uniform 2, the text reports 2
  // genotyping sets, then "B (N = 2)", "A (N = 1)" and "Read 2 / 3 samples".
  std::string sampleInfoOk(const std::string &file, int N, const std::vector<SetSize> &sets, int uniform) {
    std::string s = section("sample info", file) + "Read sample info for " + std::to_string(N) + " samples\n" +
                    "Read " + std::to_string(sets.size()) + " genotyping sets:\n";
    for (const SetSize &set : sets) s += "  " + set.name + " (N = " + std::to_string(set.n) + ")\n";
    return s + "Read " + std::to_string(uniform) + " / " + std::to_string(N) + " samples in uniform ancestry set\n\n\n";
  }

  std::string famOk(const std::string &file) {
    return section("fam", file) + "Verified that fam file contains same IDs as sample info file\n\n\n";
  }

  // With dupPositions at 0 the warning line is left out entirely, so the default describes a file
  // whose positions are all distinct.
  std::string bimOk(const std::string &file, int M, int dupPositions = 0) {
    std::string s = section("bim", file) + "Read data for " + std::to_string(M) + " variants\n";
    if (dupPositions)
      s += "WARNING: " + std::to_string(dupPositions) +
           " duplicate positions -- multiallelic variants not recommended for analysis\n";
    // Two newlines are enough here because the line before has already ended with its own. The
    // result is the same two blank lines that close the other sections.
    return s + "\n\n";
  }

  std::string bedOk(const std::string &file) {
    return section("bed", file) + "Verified first three bytes and file size\n\n\n";
  }

  // A cohort written to a fresh directory, with the names its run uses.
  struct Fixture {
    // Must stay declared before args: members are initialised in declaration order, and the
    // initialiser of args calls dir.path().
    TempDir dir;
    std::vector<std::string> args;
    // Paths of the single input files. A test can overwrite one of them after construction and
    // still run with unchanged args.
    std::string info, fam, bim, bed;

    // Writing the cohort also yields the command line. args[1] is the sample info file and args[2]
    // is the common prefix of the .fam, .bim and .bed files.
    explicit Fixture(const Cohort &c) : args(c.write(dir.path())) {
      info = args[1];
      fam = args[2] + ".fam";
      bim = args[2] + ".bim";
      bed = args[2] + ".bed";
    }
  };

  // Three samples F1..F3 in set A (uniform flags 0, 1, 1), three variants at 1, 2, 3 kb.
  Cohort small() { return Cohort::simple(3, 3); }
  // The console output of `small` up to the end of the sample info section, and of the fam section.
  std::string smallThroughSampleInfo(const Fixture &f) {
    // The 3 samples, set A and 2 uniform samples are fixed numbers, so this fits only a fixture
    // whose sample info still is the one from small(). Changing small() means changing this line
    // too.
    return runStart(f.args) + sampleInfoOk(f.info, 3, {{"A", 3}}, 2);
  }
  std::string smallThroughFam(const Fixture &f) { return smallThroughSampleInfo(f) + famOk(f.fam); }

  // Compares the complete standard output and expects standard error to be empty, so it suits
  // checks that report on standard output. EXPECT is used rather than ASSERT, which lets a loop go
  // on to its remaining cases, and the label in what tells them apart.
  void expectFailure(const Fixture &f, const std::string &expectedOut, const std::string &what) {
    RunResult r = run(f.args, f.dir.path());
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, expectedOut) << what;
    EXPECT_EQ(r.err, "") << what;
  }

  // If the run printed less than expected, substr returns the shorter text and the comparison
  // fails. It cannot throw, because the start offset is 0.
  void expectPrefix(const RunResult &r, const std::string &expected, const std::string &what) {
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << what;
  }

}

TEST(SampleArray, ConsistentCohortPassesAllFourChecks) {
  // Sets B, A, B: B is listed first, with both of its samples.
  Fixture f(Cohort::simple(3, 3, {"B", "A"}));
  RunResult r = run(f.args, f.dir.path());
  EXPECT_EQ(r.status, 0);
  expectPrefix(r,
               runStart(f.args) + sampleInfoOk(f.info, 3, {{"B", 2}, {"A", 1}}, 2) + famOk(f.fam) + bimOk(f.bim, 3) +
                   bedOk(f.bed),
               "");
  EXPECT_EQ(r.err, "");
}

TEST(SampleArray, NoSamplesPassesWithAHeaderOnlyBed) {
  // Empty sample list, empty .fam, and a .bed of three variants holding the header only.
  Fixture f(Cohort::simple(0, 3));
  ASSERT_EQ(readFile(f.fam), "");
  // Zero samples need zero bytes per row, so 3 + 3 * 0 = 3 bytes. The two assertions stop the test
  // if the fixture did not produce the empty inputs it is about.
  ASSERT_EQ(readFile(f.bed).size(), 3u);
  RunResult r = run(f.args, f.dir.path());
  expectPrefix(r, runStart(f.args) + sampleInfoOk(f.info, 0, {}, 0) + famOk(f.fam) + bimOk(f.bim, 3) + bedOk(f.bed),
               "");
}

// Line numbers in the messages start at 1 and include the header, so data row k is on line k + 1.
TEST(SampleArray, SampleInfoFailures) {
  const std::string ok = "F1 I1 NA A 1\nF2 I2 NA A 0\n";
  // n valid lines S1 T1 IMP1 ... Sn Tn IMPn.
  auto rows = [](int n) {
    std::string text;
    for (int i = 1; i <= n; i++) {
      const std::string k = std::to_string(i);
      text += "S" + k + " T" + k + " IMP" + k + " A 1\n";
    }
    return text;
  };
  const std::string headerMsg =
      "ERROR: sample info header must match:\nID_1 ID_2 ID_imp genotypingSet inUniformAncestrySet\n";
  // text replaces the whole file, and error is what must follow the section heading. Where a row
  // has several faults, the expected order is ID pair, then ID_imp, then flag.
  struct Case {
    std::string what, text, error;
  } cases[] = {
      {"empty file", "", headerMsg},
      {"lower case", "id_1 id_2 id_imp genotypingset inuniformancestryset\n" + ok, headerMsg},
      {"sixth column", "ID_1 ID_2 ID_imp genotypingSet inUniformAncestrySet extra\n" + ok, headerMsg},
      {"names swapped", "ID_2 ID_1 ID_imp genotypingSet inUniformAncestrySet\n" + ok, headerMsg},
      {"blank line 4", INFO_HEADER + ok + "\nF3 I3 NA A 1\n", "ERROR: line 4 contains 0 tokens; expected 5\n"},
      {"second trailing newline", INFO_HEADER + ok + "\n", "ERROR: line 4 contains 0 tokens; expected 5\n"},
      {"six tokens", INFO_HEADER + "F1 I1 NA A 1 x\n", "ERROR: line 2 contains 6 tokens; expected 5\n"},
      {"four tokens", INFO_HEADER + ok + "F3 I3 NA 1\n", "ERROR: line 4 contains 4 tokens; expected 5\n"},
      // F1 with two ID_2 values is fine; the repeated pair on line 7 is not.
      {"duplicate pair", INFO_HEADER + "F1 I1 NA A 1\nF1 I2 NA A 1\nF2 I1 NA A 1\nF3 I3 NA A 1\nF4 I4 NA A 1\n" +
                             "F1 I1 NA A 1\n",
       "ERROR: duplicate ID_1 ID_2 pair in line 7\n"},
      // Repeated "NA" is fine; a repeated real ID_imp is not.
      {"duplicate ID_imp", INFO_HEADER + "F1 I1 X A 1\nF2 I2 NA A 1\nF3 I3 NA A 1\nF4 I4 X A 1\n",
       "ERROR: duplicate IDimp in line 5\n"},
      {"flag 2", INFO_HEADER + ok + "F3 I3 NA A 2\n",
       "ERROR: non-binary 5th column (inUniformAncestrySet) in line 4\n"},
      {"flag 01", INFO_HEADER + "F1 I1 NA A 01\n", "ERROR: non-binary 5th column (inUniformAncestrySet) in line 2\n"},
      {"flag 1.0", INFO_HEADER + "F1 I1 NA A 1.0\n", "ERROR: non-binary 5th column (inUniformAncestrySet) in line 2\n"},
      {"flag yes", INFO_HEADER + "F1 I1 NA A yes\n", "ERROR: non-binary 5th column (inUniformAncestrySet) in line 2\n"},
      // Several faults on one line: the first in check order is reported.
      {"duplicate pair before flag", INFO_HEADER + ok + "F1 I1 X A x\n", "ERROR: duplicate ID_1 ID_2 pair in line 4\n"},
      {"duplicate ID_imp before flag", INFO_HEADER + "F1 I1 X A 1\nF2 I2 X A x\n", "ERROR: duplicate IDimp in line 3\n"},
      {"duplicate pair before ID_imp", INFO_HEADER + "F1 I1 X A 1\nF1 I1 X A 1\n",
       "ERROR: duplicate ID_1 ID_2 pair in line 3\n"},
      // Long files: a fault far from the start, and which of two faults comes first in the file.
      {"duplicate pair on line 200", INFO_HEADER + rows(198) + "S7 T7 NA A 1\n",
       "ERROR: duplicate ID_1 ID_2 pair in line 200\n"},
      {"duplicate ID_imp on line 200", INFO_HEADER + rows(198) + "S0 T0 IMP7 A 1\n",
       "ERROR: duplicate IDimp in line 200\n"},
      {"duplicate pair before a later short line", INFO_HEADER + rows(100) + "S7 T7 NA A 1\nS0 T0\n",
       "ERROR: duplicate ID_1 ID_2 pair in line 102\n"},
      {"short line before a later duplicate", INFO_HEADER + rows(100) + "S0 T0\nS7 T7 NA A 1\n",
       "ERROR: line 102 contains 2 tokens; expected 5\n"},
      {"flag before a later short line", INFO_HEADER + rows(100) + "S0 T0 NA A 2\nS0\n",
       "ERROR: non-binary 5th column (inUniformAncestrySet) in line 102\n"},
  };
  // One fixture serves all cases because each iteration rewrites the entire sample info file. The
  // other inputs stay as written, and these runs end before reaching them.
  Fixture f(small());
  for (const Case &c : cases) {
    writeFile(f.info, c.text);
    expectFailure(f, runStart(f.args) + section("sample info", f.info) + c.error, c.what);
  }
}

// A .fam file has no header, so its line k is matched with line k + 1 of the sample info file.
// That is why the mismatch messages carry two different line numbers.
TEST(SampleArray, FamFailures) {
  // These lines carry the IDs of the three samples of small() in their order, so l1 + l2 + l3
  // would pass.
  const std::string l1 = "F1 I1 0 0 0 -9\n", l2 = "F2 I2 0 0 0 -9\n", l3 = "F3 I3 0 0 0 -9\n";
  struct Case {
    std::string what, text, error;
  } cases[] = {
      {"one line missing", l1 + l2, "ERROR: fam file has 2 lines; expected 3\n"},
      {"trailing empty line", l1 + l2 + l3 + "\n", "ERROR: fam file has 4 lines; expected 3\n"},
      // The count comes first, even when the lines are malformed too.
      {"count before tokens", "x\ny\n", "ERROR: fam file has 2 lines; expected 3\n"},
      {"empty file", "", "ERROR: fam file has 0 lines; expected 3\n"},
      {"empty line inside", l1 + "\n" + l3, "ERROR: line 2 contains 0 tokens; expected 6\n"},
      {"five tokens", "F1 I1 0 0 0\n" + l2 + l3, "ERROR: line 1 contains 5 tokens; expected 6\n"},
      {"seven tokens", l1 + l2 + "F3 I3 0 0 0 -9 x\n", "ERROR: line 3 contains 7 tokens; expected 6\n"},
      {"order", l1 + l3 + l2,
       "ERROR: FID IID in line 2 of fam file does not match ID_1 ID_2 in line 3 of sample info file\n"},
      {"IID differs", l1 + l2 + "F3 I9 0 0 0 -9\n",
       "ERROR: FID IID in line 3 of fam file does not match ID_1 ID_2 in line 4 of sample info file\n"},
      {"FID and IID swapped", "I1 F1 0 0 0 -9\n" + l2 + l3,
       "ERROR: FID IID in line 1 of fam file does not match ID_1 ID_2 in line 2 of sample info file\n"},
  };
  Fixture f(small());
  for (const Case &c : cases) {
    writeFile(f.fam, c.text);
    // The sample info section must appear in full first, which shows that the run got past it and
    // failed on the .fam file.
    expectFailure(f, smallThroughSampleInfo(f) + section("fam", f.fam) + c.error, c.what);
  }
}

// The expected order within a line is genetic position, base pair position, ID, then the key of
// position and alleles. The Morgan-unit message has no line number and concerns the last variant,
// or a file without variants.
TEST(SampleArray, BimFailures) {
  // Both lines have a ratio of 1e-8 Morgans per base, for example 0.00001 / 1000. The cases below
  // can therefore break one rule at a time.
  const std::string l1 = "1 rs1 0.00001 1000 A G\n", l2 = "1 rs2 0.00002 2000 A G\n";
  // Expected when the last genetic position divided by the last base pair position is out of
  // range. 0.5 / 100000000 = 5e-9 and 3.0 / 100000000 = 3e-8 are both rejected, so the limits
  // themselves are not accepted. A last position of 0 is rejected as well.
  const std::string morganMsg = "ERROR: column 3 must contain genetic map coordinates in Morgan units\n";
  struct Case {
    std::string what, text, error;
  } cases[] = {
      {"three tokens", l1 + l2 + "1 rs3 0.00003\n", "ERROR: line 3 contains 3 tokens; expected 6\n"},
      {"blank line", l1 + "\n" + l2, "ERROR: line 2 contains 0 tokens; expected 6\n"},
      {"seventh column", "1 rs1 0.00001 1000 A G x\n", "ERROR: line 1 contains 7 tokens; expected 6\n"},
      {"genetic decreased", l1 + l2 + "1 rs3 0.000015 3000 A G\n",
       "ERROR: genetic map coordinate (column 3) decreased in line 3\n"},
      {"genetic not a number", l1 + "1 rs2 x 2000 A G\n",
       "ERROR: genetic map coordinate (column 3) decreased in line 2\n"},
      {"base pair decreased", l1 + l2 + "1 rs3 0.00003 1999 A G\n",
       "ERROR: base pair coordinate (column 4) decreased in line 3\n"},
      {"negative first base pair", "1 rs1 0.00001 -5 A G\n",
       "ERROR: base pair coordinate (column 4) decreased in line 1\n"},
      // Positions run over the whole file; the chromosome column does not reset them.
      {"second chromosome restarts", l1 + l2 + "2 rs3 0.00003 500 A G\n2 rs4 0.00004 1500 A G\n",
       "ERROR: base pair coordinate (column 4) decreased in line 3\n"},
      {"duplicate ID", l1 + "1 rs1 0.00002 2000 A G\n", "ERROR: duplicate snpID (column 2) in line 2\n"},
      {"duplicate key", l1 + "1 rs2 0.00001 1000 A G\n", "ERROR: duplicate SNP (POS_A1_A2) in line 2\n"},
      // Leading zeros are not part of the key.
      {"duplicate key, leading zeros", l1 + "1 rs2 0.00001 01000 A G\n",
       "ERROR: duplicate SNP (POS_A1_A2) in line 2\n"},
      // Several faults on one line: the first in check order is reported.
      {"genetic before base pair", l2 + "1 rs1 0.00001 1000 A G\n",
       "ERROR: genetic map coordinate (column 3) decreased in line 2\n"},
      {"base pair before ID", l2 + "1 rs2 0.00002 1000 A G\n",
       "ERROR: base pair coordinate (column 4) decreased in line 2\n"},
      {"ID before key", l1 + "1 rs1 0.00001 1000 A G\n", "ERROR: duplicate snpID (column 2) in line 2\n"},
      {"empty file", "", morganMsg},
      {"last position 0", "1 rs1 0 0 A G\n", morganMsg},
      {"last position 0, positive map", "1 rs1 0.1 0 A G\n", morganMsg},
      {"centimorgans", "1 rs1 0.001 1000 A G\n1 rs2 100.0 100000000 A G\n", morganMsg},
      {"exactly 5e-9", "1 rs1 0.00001 1000 A G\n1 rs2 0.5 100000000 A G\n", morganMsg},
      {"exactly 3e-8", "1 rs1 0.00001 1000 A G\n1 rs2 3.0 100000000 A G\n", morganMsg},
  };
  Fixture f(small());
  for (const Case &c : cases) {
    writeFile(f.bim, c.text);
    // No "Read data for" line is expected before the error, even for the Morgan-unit cases, where
    // the individual lines have passed.
    expectFailure(f, smallThroughFam(f) + section("bim", f.bim) + c.error, c.what);
  }
}

// Kept apart from the table of failures because this message goes to standard error, while
// expectFailure requires that stream to be empty. Standard output ends right after the section
// heading.
TEST(SampleArray, BimUnparsablePositionStopsWithTheIntegerMessage) {
  Fixture f(small());
  writeFile(f.bim, "1 rs1 0.00001 kb1 A G\n");
  RunResult r = run(f.args, f.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, smallThroughFam(f) + section("bim", f.bim));
  EXPECT_EQ(r.err, "ERROR: Could not parse integer from string: kb1\n");
}

TEST(SampleArray, BimAcceptedVariants) {
  // Each case edits the cohort before it is written, so the .bed and the later inputs still match the .bim.
  struct Case {
    std::string what;
    // A plain function pointer is enough because the lambdas capture nothing. Each changes the
    // cohort it is given in place.
    void (*edit)(Cohort &);
    // Counts the variants beyond the first at a position, so two variants sharing one give 1 and
    // three give 2.
    int dupPositions;
  } cases[] = {
      {"A/G and A/T at one position",
       [](Cohort &c) {
         // The shared position is accepted because the second allele differs, which makes the keys
         // differ. The last variant is left alone, so the Morgan-unit check sees its usual ratio.
         c.variants[1].pos = c.variants[0].pos;
         c.variants[1].a2 = "T";
       },
       1},
      {"A/G and G/A at one position",
       [](Cohort &c) {
         // Swapping the alleles gives another key, so the order of the two alleles counts and this
         // is no duplicate SNP.
         c.variants[1].pos = c.variants[0].pos;
         c.variants[1].a1 = "G";
         c.variants[1].a2 = "A";
       },
       1},
      {"three alleles pairs at one position",
       [](Cohort &c) {
         for (int m = 1; m < 3; m++) {
           c.variants[m].pos = c.variants[0].pos;
           c.variants[m].morgans = c.variants[0].morgans; // keeps the last ratio at 1e-8
         }
         c.variants[1].a2 = "T";
         c.variants[2].a2 = "C";
       },
       2},
      {"equal genetic positions", [](Cohort &c) { c.variants[1].morgans = c.variants[0].morgans; }, 0},
      // Only the last variant enters the Morgan-unit check; ratio 1e-8.
      {"ratio 1e-8 at the last variant",
       [](Cohort &c) {
         // 0.9 Morgans at 2 kb is a ratio of 4.5e-4, far out of range, yet it must pass because a
         // later variant follows. The last one gives 1.0 / 100000000 = 1e-8, and 0.9 to 1.0 keeps
         // the map from decreasing.
         c.variants[1].morgans = 0.9;
         c.variants[2].pos = 100000000;
         c.variants[2].morgans = 1.0;
       },
       0},
  };
  for (const Case &c : cases) {
    // A new cohort for each case, since edit modifies it and changes would otherwise carry over to
    // the next case.
    Cohort cohort = small();
    c.edit(cohort);
    // Must come after the edit, because constructing the fixture writes the files.
    Fixture f(cohort);
    RunResult r = run(f.args, f.dir.path());
    expectPrefix(r, smallThroughFam(f) + bimOk(f.bim, 3, c.dupPositions) + bedOk(f.bed), c.what);
  }
}

TEST(SampleArray, BedFailures) {
  // Five samples: two bytes per row, 3 + 3 * 2 = 9 bytes.
  const std::string sizeMsg = "ERROR: incorrect number of bytes in file: expected 3*2+3\n";
  // Kept in a variable because its genotypes are needed again to build the valid .bed bytes that
  // the cases damage.
  Cohort cohort = Cohort::simple(5, 3);
  const std::string good = bedBytes(cohort.geno);
  // The cases cut or extend these bytes by fixed amounts, so they mean what their names say only
  // if the valid file has 9 bytes.
  ASSERT_EQ(good.size(), 9u);
  // Only the third byte changes, which in the PLINK format selects the row layout. The size stays
  // right, so the run gets past the size check and reaches the header check.
  std::string sampleMajor = good;
  sampleMajor[2] = '\0';
  // Eight bytes with a wrong first byte, so both faults are present and the expected message shows
  // which check runs first.
  std::string badHeaderAndShort = good.substr(0, 8);
  badHeaderAndShort[0] = 'x';
  // bytes is a std::string, which keeps the zero bytes of a .bed file, including the one appended
  // by good + '\0'.
  struct Case {
    std::string what, bytes, error;
  } cases[] = {
      {"one byte too many", good + '\0', sizeMsg},
      {"one byte too few", good.substr(0, 8), sizeMsg},
      {"header only", good.substr(0, 3), sizeMsg},
      // Size is checked before the header.
      {"shorter than the header", good.substr(0, 2), sizeMsg},
      {"wrong header and size", badHeaderAndShort, sizeMsg},
      {"sample-major header", sampleMajor, "ERROR: incorrect first three bytes of bed file\n"},
  };
  Fixture f(cohort);
  // Built after the fixture because it contains the paths of its files. It stays the same for all
  // cases, as only the .bed file is rewritten.
  const std::string before =
      runStart(f.args) + sampleInfoOk(f.info, 5, {{"A", 5}}, 3) + famOk(f.fam) + bimOk(f.bim, 3) + section("bed", f.bed);
  for (const Case &c : cases) {
    writeFile(f.bed, c.bytes);
    expectFailure(f, before + c.error, c.what);
  }
}

// Ten samples at four per byte take 3 bytes per row, so 1000 * 3 + 3 = 3003 bytes are expected and
// the file has 3004. The unequal factors fix their order in the message: variants first, then
// bytes per row.
TEST(SampleArray, BedSizeMessageShowsBothFactors) {
  Cohort cohort = Cohort::simple(10, 1000);
  Fixture f(cohort);
  writeFile(f.bed, bedBytes(cohort.geno) + '\0');
  expectFailure(f,
                runStart(f.args) + sampleInfoOk(f.info, 10, {{"A", 10}}, 6) + famOk(f.fam) + bimOk(f.bim, 1000) +
                    section("bed", f.bed) + "ERROR: incorrect number of bytes in file: expected 1000*3+3\n",
                "1000 variants, 10 samples");
}
