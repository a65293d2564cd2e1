// Over 400 lines: every end-to-end case of the BGEN check, sharing the cohort builders at the top.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <random>

#include "E2eSupport.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

// Other checks run before the BGEN files, so only the BGEN sections, the closing count and
// the imputed table are compared exactly.

static const std::string SECTION = "====> Checking bgen and sample files: ";

// The exact console text of one BGEN file's section. nVariants is the number of blocks in the file
// and nChecked the number matched to the array, so section(p, 4, 6, 4) describes 4 samples, 6
// blocks and 4 matches. Warnings go in between as printed, each with its own newline; the two
// newlines at the end belong to the section.
static std::string section(const std::string &prefix, int nSamples, int nVariants, int nChecked,
                           const std::string &warnings = "") {
  return SECTION + prefix + ".{bgen,sample}\n\nRead IDs of " + std::to_string(nSamples) +
         " samples in sample file\nReading data for " + std::to_string(nVariants) +
         " variants in bgen file\nChecked consistency between PLINK and BGEN genotypes for " +
         std::to_string(nChecked) + " variants\n" + warnings + "\n\n";
}

// Row 0 is the header, so the first variant written is at index 1.
static std::vector<std::string> table(const TempDir &dir) {
  return splitLines(readGz(dir.file("out.imputed_stats.txt.gz")));
}

// A cohort of N samples whose variants are given by position, alleles and genotypes.
struct Variant {
  // Matching goes by position and alleles, so these three fields decide which BGEN block belongs
  // to the variant.
  long long pos;
  std::string a1, a2;
  // One entry per sample in cohort order, counting copies of a1; 3 stands for a missing genotype,
  // which is left out of both frequencies.
  std::vector<int> geno;
};
// Takes sample names and all other fields from Cohort::simple and replaces only what the matching
// and the statistics depend on. Each geno must have N entries.
static Cohort cohortOf(int N, const std::vector<Variant> &variants) {
  Cohort c = Cohort::simple(N, variants.size());
  for (size_t m = 0; m < variants.size(); m++) {
    c.variants[m].pos = variants[m].pos;
    // Derived from the position so that it rises along with it and has the size of a value in
    // Morgans: position 2000 gives 2e-05.
    c.variants[m].morgans = variants[m].pos * 1e-8;
    c.variants[m].a1 = variants[m].a1;
    c.variants[m].a2 = variants[m].a2;
    c.geno[m] = variants[m].geno;
  }
  return c;
}

// A dosage counts copies of a1, the first allele, and becomes that genotype's probabilities. With
// an empty list `probs` stays empty, and the caller fills it with bytes of its own.
static BgenVariant bgenVariant(const std::string &chr, uint32_t pos, const std::string &a1, const std::string &a2,
                               const std::vector<int> &dosages) {
  BgenVariant v;
  v.chr = chr;
  v.pos = pos;
  v.a1 = a1;
  v.a2 = a2;
  for (int d : dosages) v.probs.push_back(unphasedProbs(d));
  return v;
}

// Lists the samples in cohort order, so BGEN sample i is cohort sample i and dosages can be
// compared with genotypes index by index.
static std::string defaultSampleText(const Cohort &c) {
  std::vector<std::pair<std::string, std::string>> ids;
  for (const SampleRow &r : c.samples) ids.push_back({r.id1, r.id2});
  return sampleFileText(ids);
}

// Writes the cohort and the given BGEN files (with the cohort's .sample file unless one is
// given) and returns the arguments of a run over them.
static std::vector<std::string> writeRun(const TempDir &dir, const Cohort &c,
                                         const std::vector<std::string> &bgenBytesList,
                                         const std::string &sampleText = "") {
  std::vector<std::string> args = c.write(dir.path());
  // Removes the cohort's own BGEN file, the last argument, so that the run reads only the files
  // given here.
  args.pop_back();
  for (size_t i = 0; i < bgenBytesList.size(); i++) {
    std::string prefix = dir.file("b" + std::to_string(i));
    writeFile(prefix + ".bgen", bgenBytesList[i]);
    // The program derives the .sample name from the .bgen name, so each file needs one under the
    // same prefix. An empty sampleText means the cohort's own list, so an empty .sample file
    // cannot be requested this way.
    writeText(prefix + ".sample", sampleText.empty() ? defaultSampleText(c) : sampleText);
    args.push_back(prefix + ".bgen");
  }
  return args;
}

// Unphased bytes are the probabilities of two and of one copy, giving (2*b0 + b1) / 255; phased
// bytes are one probability per haplotype, giving (b0 + b1) / 255. Two samples have four alleles,
// so bytes 128 and 64 give 320/255/4 = 0.313725 unphased and 192/255/4 = 0.188235 phased.
TEST(Bgen, DosagesFromProbabilityBytes) {
  struct Case {
    bool phased;
    uint8_t b0, b1;
    std::string AFimp; // the first sample's dosage / 4, the second sample's dosage being 0
  } cases[] = {
      {false, 255, 0, "0.5"},  {false, 0, 255, "0.25"}, {false, 0, 0, "0"},          {false, 128, 64, "0.313725"},
      {true, 255, 255, "0.5"}, {true, 255, 0, "0.25"},  {true, 128, 64, "0.188235"},
  };
  std::vector<Variant> vars;
  BgenFileSpec spec;
  spec.nSamples = 2;
  int m = 0;
  for (const Case &c : cases) {
    // A position of its own for each case ties a table row back to its bytes.
    long long pos = 1000 * ++m;
    vars.push_back({pos, "A", "G", {2, 0}});
    BgenVariant v = bgenVariant("1", pos, "A", "G", {});
    v.phased = c.phased;
    // The second sample's 0, 0 means no copies in either coding: unphased, the remaining
    // probability belongs to the genotype without a1.
    v.probs = {{c.b0, c.b1}, {0, 0}};
    spec.variants.push_back(v);
  }
  TempDir dir;
  Cohort c = cohortOf(2, vars);
  RunResult r = run(writeRun(dir, c, {bgenBytes(spec)}), dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> rows = table(dir);
  // Checked with ASSERT because the loop below indexes the rows by case.
  ASSERT_EQ(rows.size(), 1 + std::size(cases));
  EXPECT_EQ(rows[0], "snp\tAF\tAFimp\tr2");
  m = 0;
  for (const Case &k : cases) {
    std::string row = rows[++m];
    // The comparison stops at the tab after AFimp, so a longer number with the same first digits
    // does not pass. The r2 column is left out: with bytes 0, 0 the imputed dosages do not vary,
    // and a correlation would have a zero denominator.
    std::string head = "1:" + std::to_string(1000 * m) + "_A_G\t0.5\t" + k.AFimp + "\t";
    EXPECT_EQ(row.substr(0, head.size()), head) << m;
  }
}

// Covers both allele orders, two variants at one position, unknown positions and alleles, and a
// differing chromosome name. Of the six blocks four match, and of the five array variants only rs2
// is never reached.
TEST(Bgen, MatchesByPositionAndAllelesInEitherOrder) {
  // rs2 and rs3 hold both allele orders at one position; rs5 is on chromosome 1, its BGEN twin on X.
  std::vector<Variant> vars = {
      {1000, "A", "G", {2, 1, 0, 0}}, // rs1
      {2000, "A", "G", {0, 0, 0, 1}}, // rs2
      {2000, "G", "A", {2, 2, 1, 0}}, // rs3
      {3000, "C", "T", {1, 0, 0, 2}}, // rs4
      {4000, "A", "G", {0, 1, 1, 2}}, // rs5
  };
  BgenFileSpec spec;
  spec.nSamples = 4;
  spec.sampleIds = {"s1", "s2", "s3", "s4"}; // skipped: the .sample file gives the order
  spec.freeData = "free data";
  // The blocks are deliberately not in array order; the table keeps the order of this list.
  spec.variants = {
      bgenVariant("1", 1000, "A", "G", {2, 1, 0, 0}), // first key
      bgenVariant("1", 5000, "A", "G", {2, 2, 2, 2}), // no such position
      bgenVariant("1", 3000, "T", "C", {1, 2, 2, 0}), // second key, dosage of T as stored
      bgenVariant("1", 1000, "A", "C", {0, 0, 0, 0}), // position known, alleles not
      bgenVariant("1", 2000, "A", "G", {0, 0, 1, 2}), // both keys: the G_A variant wins
      bgenVariant("X", 4000, "A", "G", {0, 1, 1, 2}), // chromosome plays no part
  };
  TempDir dir;
  RunResult r = run(writeRun(dir, cohortOf(4, vars), {bgenBytes(spec)}), dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(consoleSections(r.out, SECTION), std::vector<std::string>{section(dir.file("b0"), 4, 6, 4)});
  // 4 is below 0.9 * 5 = 4.5, hence the warning.
  EXPECT_EQ(closing(r.out), "Found 4 variants in BGEN data out of 5 on SNP-array\n"
                            "WARNING: >10% of variants in bim file not present in bgen file\n"
                            "Finished check_inputs; total time = ");
  // The first frequency comes from the array and the second from the BGEN file. For 3000_T_C they
  // are 3/8, counting C, and 5/8, counting T; r2 is still 1 because squaring drops the sign. At
  // 2000 the array value 5/8 belongs to rs3, as rs2 would give 1/8. The chromosome in the name is
  // the BGEN file's, hence X.
  EXPECT_EQ(table(dir), (std::vector<std::string>{"snp\tAF\tAFimp\tr2", "1:1000_A_G\t0.375\t0.375\t1",
                                                  "1:3000_T_C\t0.375\t0.625\t1", "1:2000_A_G\t0.625\t0.375\t1",
                                                  "X:4000_A_G\t0.5\t0.5\t1"}));
}

// A variant is common when AFimp lies strictly between 0.05 and 0.95, and low when r2 is strictly
// below 0.9. The first three variants sit exactly on one bound each, so an inclusive comparison
// would change the counts in the warning.
TEST(Bgen, CommonAndLowR2BoundsAreStrict) {
  // Sums to 9 over ten samples, which gives AF 9/20 = 0.45.
  const std::vector<int> x = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
  std::vector<Variant> vars = {
      {1000, "A", "G", x},
      {2000, "A", "G", x},
      {3000, "A", "G", {1, 1, 1, 1, 2, 2, 2, 2, 2, 3}},
      {4000, "A", "G", x},
  };
  BgenFileSpec spec;
  spec.nSamples = 10;
  // The third variant's last sample is missing in the array, so nine samples count: AF 14/18 and
  // AFimp 9/18. Its r2 is (9*10 - 14*9)^2 / ((9*24 - 14^2) * (9*17 - 9^2)) = 1296 / (20 * 72) =
  // 0.9.
  spec.variants = {
      bgenVariant("1", 1000, "A", "G", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), // AFimp exactly 0.05, r2 low
      bgenVariant("1", 2000, "A", "G", {1, 2, 2, 2, 2, 2, 2, 2, 2, 2}), // AFimp exactly 0.95, r2 low
      bgenVariant("1", 3000, "A", "G", {2, 2, 2, 2, 0, 0, 0, 0, 1, 0}), // r2 exactly 1296/1440
      bgenVariant("1", 4000, "A", "G", {2, 2, 0, 1, 0, 1, 2, 0, 1, 1}), // common and low
  };
  TempDir dir;
  RunResult r = run(writeRun(dir, cohortOf(10, vars), {bgenBytes(spec)}), dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  // Two variants are common, the third and the fourth, both with AFimp 0.5; only the fourth is
  // low, with r2 = 900/4140 = 0.217391.
  EXPECT_EQ(consoleSections(r.out, SECTION),
            std::vector<std::string>{section(dir.file("b0"), 10, 4, 4,
                                             "WARNING: 1 of 2 common variants have r2<0.9 vs. bed file genotypes\n")});
  EXPECT_EQ(closing(r.out),
            "Found 4 variants in BGEN data out of 4 on SNP-array\nFinished check_inputs; total time = ");
  EXPECT_EQ(table(dir), (std::vector<std::string>{"snp\tAF\tAFimp\tr2", "1:1000_A_G\t0.45\t0.05\t0.130435",
                                                  "1:2000_A_G\t0.45\t0.95\t0.130435", "1:3000_A_G\t0.777778\t0.5\t0.9",
                                                  "1:4000_A_G\t0.45\t0.5\t0.217391"}));
}

// A line of the .sample file is matched by its ID pair or, failing that, by its second ID against
// ID_imp. "X IMP2" matches only in the second way and "Z Z" not at all, which produces the two
// warnings about samples.
TEST(Bgen, SamplesMappedThroughSampleFileIncludingIDimp) {
  // Sample 2 (fam index 1) has ID_imp IMP2; the .sample file lists the samples in another order.
  std::vector<Variant> vars = {{1000, "A", "G", {2, 0, 0, 1}}};
  BgenFileSpec spec;
  spec.nSamples = 4;
  spec.variants = {bgenVariant("1", 1000, "A", "G", {0, 2, 2, 0})};
  // Gives the BGEN sample order: the dosages 0, 2, 2, 0 belong to fam 2, fam 1, fam 0 and nobody.
  std::string sampleText = sampleFileText({{"F3", "I3"}, {"X", "IMP2"}, {"F1", "I1"}, {"Z", "Z"}});
  TempDir dir;
  RunResult r = run(writeRun(dir, cohortOf(4, vars), {bgenBytes(spec)}, sampleText), dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  // Compared: fam 2 (0, 0), fam 1 (0, 2), fam 0 (2, 2); fam 3 has no imputed data.
  EXPECT_EQ(
      consoleSections(r.out, SECTION),
      std::vector<std::string>{SECTION + dir.file("b0") +
                               ".{bgen,sample}\n\n"
                               "WARNING: sample file contains 1 IDs not in sample info file\n"
                               "Read IDs of 4 samples in sample file\n"
                               "WARNING: 1 samples without imputed data will not have probes near other SNPs masked\n"
                               "Reading data for 1 variants in bgen file\n"
                               "Checked consistency between PLINK and BGEN genotypes for 1 variants\n"
                               "WARNING: 1 of 1 common variants have r2<0.9 vs. bed file genotypes\n\n\n"});
  // Three samples remain, with array genotypes 0, 0, 2 and dosages 0, 2, 2: AF 2/6, AFimp 4/6 and
  // r2 = (3*4 - 2*4)^2 / (8 * 8) = 0.25.
  EXPECT_EQ(table(dir), (std::vector<std::string>{"snp\tAF\tAFimp\tr2", "1:1000_A_G\t0.333333\t0.666667\t0.25"}));
}

TEST(Bgen, IDpairWinsOverIDimpAndNAMeansTheLastNASample) {
  // ID_imp: fam 0 NA, fam 1 IMP2, fam 2 NA, fam 3 IMP4; fam 3's IID is fam 1's ID_imp.
  // Only the mapping fam 3, 2, 1, 0 puts each BGEN dosage on its own BED genotype (r2 = 1):
  // line 1 would go to fam 1 if the ID_imp won, line 2 to fam 0 if the first "NA" won.
  std::vector<Variant> vars = {{1000, "A", "G", {0, 1, 2, 0}}};
  Cohort c = cohortOf(4, vars);
  // Creates the conflict: "IMP2" is now the IID of fam 3 as well as the ID_imp of fam 1.
  c.samples[3].id2 = "IMP2";
  BgenFileSpec spec;
  spec.nSamples = 4;
  // In .sample order: 0 for fam 3, 2 for fam 2, 1 for fam 1 and 0 for fam 0, which is the genotype
  // list above read backwards.
  spec.variants = {bgenVariant("1", 1000, "A", "G", {0, 2, 1, 0})};
  std::string sampleText = sampleFileText({{"F4", "IMP2"}, {"X", "NA"}, {"F2", "I2"}, {"F1", "I1"}});
  TempDir dir;
  RunResult r = run(writeRun(dir, c, {bgenBytes(spec)}, sampleText), dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  // No warnings are expected, so all four lines must have found a sample and each sample a line.
  EXPECT_EQ(consoleSections(r.out, SECTION), std::vector<std::string>{section(dir.file("b0"), 4, 1, 1)});
  EXPECT_EQ(table(dir), (std::vector<std::string>{"snp\tAF\tAFimp\tr2", "1:1000_A_G\t0.375\t0.375\t1"}));
}

// main() sums the found marks of all array variants, so a variant met in two files must still be
// marked with 1. The table has no such rule and gets a row for each matched block of each file.
TEST(Bgen, SameFileTwiceWritesRowsTwiceButCountsVariantsOnce) {
  TempDir dir;
  Cohort c = Cohort::simple(4, 3);
  BgenFileSpec spec = c.bgenSpec();
  // Leaves one of the three variants out, so that the closing count differs from both the array's
  // size and the number of rows written.
  spec.variants.pop_back();
  std::vector<std::string> args = writeRun(dir, c, {bgenBytes(spec)});
  // With two BGEN arguments main() also passes the memo of .sample matchings, so the second
  // section shows that a reused matching prints and computes the same.
  args.push_back(args.back());
  RunResult r = run(args, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  std::string s = section(dir.file("b0"), 4, 2, 2);
  EXPECT_EQ(consoleSections(r.out, SECTION), (std::vector<std::string>{s, s}));
  EXPECT_EQ(closing(r.out), "Found 2 variants in BGEN data out of 3 on SNP-array\n"
                            "WARNING: >10% of variants in bim file not present in bgen file\n"
                            "Finished check_inputs; total time = ");
  std::vector<std::string> rows = table(dir);
  // The header and two rows for each of the two passes.
  ASSERT_EQ(rows.size(), 5u);
  // Eleven characters are the name and its tab, without the statistics; the second pass is then
  // compared with the first as whole rows.
  EXPECT_EQ(rows[1].substr(0, 11), "1:1000_A_G\t");
  EXPECT_EQ(rows[2].substr(0, 11), "1:2000_A_G\t");
  EXPECT_EQ(rows[3], rows[1]);
  EXPECT_EQ(rows[4], rows[2]);
}

// A file without a single match is no error: the run ends with status 0, the table holds its
// header only, and the closing count gives the coverage warning.
TEST(Bgen, FileMissingEveryVariant) {
  TempDir dir;
  Cohort c = Cohort::simple(4, 2);
  BgenFileSpec spec = c.bgenSpec();
  // One base further, at 1001 and 2001, there is no array variant.
  for (BgenVariant &v : spec.variants) v.pos += 1;
  RunResult r = run(writeRun(dir, c, {bgenBytes(spec)}), dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(consoleSections(r.out, SECTION), std::vector<std::string>{section(dir.file("b0"), 4, 2, 0)});
  EXPECT_EQ(closing(r.out), "Found 0 variants in BGEN data out of 2 on SNP-array\n"
                            "WARNING: >10% of variants in bim file not present in bgen file\n"
                            "Finished check_inputs; total time = ");
  EXPECT_EQ(table(dir), std::vector<std::string>{"snp\tAF\tAFimp\tr2"});
}

// The warning compares with 0.9 * 10 = 9 and is strict: 8 variants give it, exactly 9 do not.
TEST(Bgen, CoverageWarningBelowNinetyPercent) {
  struct Case {
    size_t kept;
    std::string closing;
  } cases[] = {
      {8, "Found 8 variants in BGEN data out of 10 on SNP-array\n"
          "WARNING: >10% of variants in bim file not present in bgen file\n"
          "Finished check_inputs; total time = "},
      {9, "Found 9 variants in BGEN data out of 10 on SNP-array\nFinished check_inputs; total time = "},
  };
  for (const Case &k : cases) {
    TempDir dir;
    Cohort c = Cohort::simple(4, 10);
    BgenFileSpec spec = c.bgenSpec();
    // Keeps the first variants of the cohort, so the missing ones are at the end.
    spec.variants.resize(k.kept);
    RunResult r = run(writeRun(dir, c, {bgenBytes(spec)}), dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(closing(r.out), k.closing);
    EXPECT_EQ(table(dir).size(), 1 + k.kept);
  }
}

// The same bad block is placed once on an array variant and once at position 1500, where there is
// none. Only the first ends the run; the second is passed over without its genotypes being looked
// at.
TEST(Bgen, PloidyIsCheckedOnlyInMatchedBlocks) {
  struct Case {
    uint32_t pos;
    int status;
    // Compared only when the status is not 0; a successful run is checked by its section instead.
    std::string last;
  } cases[] = {
      {1000, 1, "ERROR: bgen file from imputation required to have no missingness"},
      {1500, 0, ""},
  };
  for (const Case &k : cases) {
    TempDir dir;
    Cohort c = Cohort::simple(4, 2);
    BgenFileSpec spec = c.bgenSpec();
    BgenVariant v = spec.variants[0];
    v.pos = k.pos;
    v.ploidy = {2, 2, 130, 2}; // ploidy 2 with the missing bit
    // Put in front of the cohort's two blocks, so the unmatched case also shows that reading
    // continues at the right place after a skipped block: 3 variants read, 2 checked.
    spec.variants.insert(spec.variants.begin(), v);
    RunResult r = run(writeRun(dir, c, {bgenBytes(spec)}), dir.path());
    EXPECT_EQ(r.status, k.status) << r.out;
    if (k.status)
      EXPECT_EQ(lastLine(r.out), k.last);
    else
      EXPECT_EQ(consoleSections(r.out, SECTION), std::vector<std::string>{section(dir.file("b0"), 4, 3, 2)});
  }
}

// Every ploidy byte is checked, wherever it sits among a larger cohort's samples.
TEST(Bgen, PloidyOfEverySampleIsChecked) {
  // -1 is the control without a bad byte. The other values cover the first and last sample, both
  // sides of the eight-byte boundary between 7 and 8, and 13 and 19 beyond it.
  for (int bad : {-1, 0, 7, 8, 13, 19}) {
    TempDir dir;
    Cohort c = Cohort::simple(20, 2);
    BgenFileSpec spec = c.bgenSpec();
    // Fills the list explicitly, so that the control differs from the other runs in the one byte
    // only.
    spec.variants[0].ploidy.assign(20, 2);
    if (bad >= 0) spec.variants[0].ploidy[bad] = 130;
    RunResult r = run(writeRun(dir, c, {bgenBytes(spec)}), dir.path());
    EXPECT_EQ(r.status, bad >= 0 ? 1 : 0) << bad << r.out;
    if (bad >= 0) {
      EXPECT_EQ(lastLine(r.out), "ERROR: bgen file from imputation required to have no missingness") << bad;
    }
  }
}

// Little-endian 32-bit value at byte i.
static void patch32(std::string &bytes, size_t i, uint32_t v) {
  // Overwrites four existing bytes without changing the length, so the caller must keep i + 4
  // within the string. 19 is stored as 13 00 00 00 in hexadecimal.
  for (int k = 0; k < 4; k++) bytes[i + k] = (char) ((v >> (8 * k)) & 0xff);
}

// Each case breaks one field of a valid file and expects the exact last line. Status 2 belongs to
// the "required condition failed" messages, status 1 to the others.
TEST(Bgen, HeaderAndBlockErrors) {
  // 4 samples, 2 variants; the first block is matched, the second (position 1500) is not.
  Cohort c = Cohort::simple(4, 2);
  // Builds a new specification for each case, so the edits of one do not add up with the next.
  auto base = [&] {
    BgenFileSpec spec = c.bgenSpec();
    BgenVariant u = spec.variants[1];
    u.pos = 1500;
    spec.variants[1] = u;
    return spec;
  };
  // `where` follows the file name directly, so it is either empty or begins with its own comma and
  // space.
  auto hard = [](const std::string &cond, const std::string &where) {
    return "ERROR: required condition failed: " + cond + " (bgen file @" + where + ")";
  };
  // Bytes before the first variant block: offset and the 20-byte header block (flags included).
  const size_t firstBlock = 4 + 20;
  // In the first block (identifier "rs1", rsid "rs1", chromosome "1"): the length of the first allele.
  const size_t firstLA = firstBlock + 2 + 3 + 2 + 3 + 2 + 1 + 4 + 2;
  // Damage that a specification can express goes into `edit`, before the file is built; the rest
  // goes into `patch`, on the finished bytes. A valid decompressed block has 10 + 3 * 4 = 22 bytes
  // for 4 samples: 10 of fixed fields, one ploidy byte and two probability bytes per sample.
  // Lengths of 3 and 21 therefore end within the sample count and one byte before the end.
  struct Case {
    std::string name;
    std::function<void(BgenFileSpec &)> edit;
    // Offsets count from the start of the file: firstLA is 24 + 2 + 3 + 2 + 3 + 2 + 1 + 4 + 2 =
    // 43. It depends on the identifiers of the first block, so longer names there would move the
    // field.
    std::function<void(std::string &)> patch;
    int status;
    std::string last; // "@" stands for the bgen file name
  } cases[] = {
      {"no variants", [](BgenFileSpec &s) { s.mOverride = 0; }, nullptr, 2, hard("Mbgen != 0", "")},
      {"sample count", [](BgenFileSpec &s) { s.nSamples = 5; }, nullptr, 1,
       "ERROR: number of samples in bgen header does not match sample file"},
      {"magic", [](BgenFileSpec &s) { s.magic = "bgem"; }, nullptr, 1, "ERROR: incorrect magic bytes"},
      {"uncompressed", [](BgenFileSpec &s) { s.compression = 0; }, nullptr, 1,
       "ERROR: CompressedSNPBlocks flag required to be 1"},
      {"zstd", [](BgenFileSpec &s) { s.compression = 2; }, nullptr, 1,
       "ERROR: CompressedSNPBlocks flag required to be 1"},
      {"layout 1", [](BgenFileSpec &s) { s.layout = 1; }, nullptr, 1, "ERROR: Layout required to be 2 (BGEN v1.2)"},
      {"header length below 20", nullptr, [](std::string &b) { patch32(b, 4, 19); }, 1,
       "ERROR: bgen file @: header: header length 19 is less than 20"},
      {"three alleles, unmatched block", [](BgenFileSpec &s) { s.variants[1].K = 3; }, nullptr, 1,
       "ERROR: non-biallelic variant found in bgen file"},
      {"D one more", [](BgenFileSpec &s) { s.variants[0].dOverride = 10 + 3 * 4 + 1; }, nullptr, 1,
       "ERROR: uncompress() failed"},
      {"D one less", [](BgenFileSpec &s) { s.variants[0].dOverride = 10 + 3 * 4 - 1; }, nullptr, 1,
       "ERROR: uncompress() failed"},
      {"D beyond any expansion", [](BgenFileSpec &s) { s.variants[0].dOverride = 0xFFFFFF00u; }, nullptr, 1,
       "ERROR: uncompress() failed"},
      {"Ncheck", [](BgenFileSpec &s) { s.variants[0].nCheck = 3; }, nullptr, 2,
       hard("Ncheck==Nimputed", ", variant block 1 of 2")},
      {"inner K", [](BgenFileSpec &s) { s.variants[0].innerK = 3; }, nullptr, 2,
       hard("K==2U", ", variant block 1 of 2")},
      {"Pmin", [](BgenFileSpec &s) { s.variants[0].pmin = 1; }, nullptr, 2, hard("Pmin==2U", ", variant block 1 of 2")},
      {"Pmax", [](BgenFileSpec &s) { s.variants[0].pmax = 3; }, nullptr, 2, hard("Pmax==2U", ", variant block 1 of 2")},
      {"phased flag 2", [](BgenFileSpec &s) { s.variants[0].phasedByte = 2; }, nullptr, 2,
       hard("Phased==0U || Phased==1U", ", variant block 1 of 2")},
      {"16 bits", [](BgenFileSpec &s) { s.variants[0].bits = 16; }, nullptr, 1,
       "ERROR: bgen file required to use 8-bit coding"},
      {"block ends in the sample count", [](BgenFileSpec &s) { s.variants[0].genoBytes = 3; }, nullptr, 1,
       "ERROR: bgen file @: variant block 1 of 2: genotype block too short: decompressed length 3 but 4 samples "
       "need 22 bytes"},
      {"block ends in the last probability", [](BgenFileSpec &s) { s.variants[0].genoBytes = 21; }, nullptr, 1,
       "ERROR: bgen file @: variant block 1 of 2: genotype block too short: decompressed length 21 but 4 samples "
       "need 22 bytes"},
      {"C below 4", [](BgenFileSpec &s) { s.variants[1].cOverride = 3; }, nullptr, 1,
       "ERROR: bgen file @: variant block 2 of 2: genotype block length 3 is less than 4"},
      {"C beyond the file, matched", [](BgenFileSpec &s) { s.variants[0].cOverride = 0xFFFFFFF0u; }, nullptr, 1,
       "ERROR: bgen file @ ends early: variant block 1 of 2 cut short in compressed genotype data"},
      {"C beyond the file, unmatched", [](BgenFileSpec &s) { s.variants[1].cOverride = 0xFFFFFFF0u; }, nullptr, 1,
       "ERROR: bgen file @ ends early: variant block 2 of 2 cut short in compressed genotype data"},
      {"negative allele length", nullptr, [&](std::string &b) { patch32(b, firstLA, 0xFFFFFFFFu); }, 1,
       "ERROR: bgen file @: variant block 1 of 2: negative length of the first allele"},
      {"allele beyond the file", nullptr, [&](std::string &b) { patch32(b, firstLA, 0x7FFFFFFFu); }, 1,
       "ERROR: bgen file @ ends early: variant block 1 of 2 cut short in first allele"},
      {"fewer blocks than declared", [](BgenFileSpec &s) { s.mOverride = 3; }, nullptr, 1,
       "ERROR: bgen file @ ends early: 2 of 3 variant blocks present"},
  };
  TempDir dir;
  // The empty BGEN file only serves to get the arguments; the loop writes the real content under
  // the same name before each run.
  std::vector<std::string> args = writeRun(dir, c, {""});
  const std::string bgen = args.back();
  for (const Case &k : cases) {
    BgenFileSpec spec = base();
    if (k.edit) k.edit(spec);
    std::string bytes = bgenBytes(spec);
    // Comes after bgenBytes because it works on positions in the finished file.
    if (k.patch) k.patch(bytes);
    writeFile(bgen, bytes);
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, k.status) << k.name << "\n" << r.out;
    EXPECT_EQ(r.signal, 0) << k.name;
    std::string expected = k.last;
    size_t at = expected.find('@');
    // Replaces one "@" only, which is enough as no expected line has more. Messages without one
    // are compared as they stand.
    if (at != std::string::npos) expected.replace(at, 1, bgen);
    EXPECT_EQ(lastLine(r.out), expected) << k.name;
  }
}

// For 4 samples the initial size is 3 * 4 + 100 = 112 bytes, while each block here decompresses to
// more than 5000. Both files must give the same console section and the same table.
TEST(Bgen, BlocksLargerThanTheInitialBuffersAreRead) {
  // Incompressible trailing bytes make both the compressed and the decompressed block far
  // larger than 3 * Nbgen + 100 bytes; they are ignored.
  std::mt19937 rng(7);
  // Random bytes hardly compress, so the stored block grows as well; 5000 equal bytes would shrink
  // to a few and leave that buffer at its first size.
  std::string noise(5000, '\0');
  for (char &ch : noise) ch = (char) (rng() & 0xff);
  Cohort c = Cohort::simple(4, 2);
  BgenFileSpec plain = c.bgenSpec(), big = plain;
  for (BgenVariant &v : big.variants) v.extraBytes = noise;
  std::vector<std::string> rows[2];
  int i = 0;
  for (const BgenFileSpec &spec : {plain, big}) {
    TempDir dir;
    RunResult r = run(writeRun(dir, c, {bgenBytes(spec)}), dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(consoleSections(r.out, SECTION), std::vector<std::string>{section(dir.file("b0"), 4, 2, 2)});
    rows[i++] = table(dir);
  }
  // Makes sure that real rows are compared, a header and two variants, and not two empty tables.
  EXPECT_EQ(rows[1].size(), 3u);
  EXPECT_EQ(rows[1], rows[0]);
}

TEST(Bgen, EveryTruncationFailsCleanly) {
  // A matched and an unmatched block, with a free data area and a sample identifier block.
  Cohort c = Cohort::simple(2, 2);
  BgenFileSpec spec = c.bgenSpec();
  // No array variant lies at 1500, so the cuts also fall into a block that is skipped instead of
  // decompressed.
  spec.variants[1].pos = 1500;
  spec.freeData = "xy";
  spec.sampleIds = {"a", "b"};
  const std::string bytes = bgenBytes(spec);
  TempDir dir;
  std::vector<std::string> args = writeRun(dir, c, {bytes});
  const std::string bgen = args.back();
  RunResult whole = run(args, dir.path());
  // The full file has to pass first; otherwise the errors below could have another cause than the
  // cut.
  ASSERT_EQ(whole.status, 0) << whole.out;
  // Runs through every proper prefix, from the empty file to one that lacks a single byte, so each
  // field is cut at its start and in its middle.
  for (size_t len = 0; len < bytes.size(); len++) {
    writeFile(bgen, bytes.substr(0, len));
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.signal, 0) << len;
    EXPECT_FALSE(r.timedOut) << len;
    EXPECT_EQ(r.status, 1) << len;
    // rfind with start 0 can only match at the beginning, so this tests that the line starts with
    // the text. The part after it varies with the field that was cut.
    EXPECT_EQ(lastLine(r.out).rfind("ERROR: bgen file " + bgen + " ends early: ", 0), 0u) << len << ": " << r.out;
  }
}

TEST(Bgen, FailedAllocationStopsWithMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The binary of this build is instrumented too, and its shadow memory cannot fit in the limit.
  GTEST_SKIP() << "an address space limit leaves the sanitizer no room";
#endif
  // A matched block whose D can only be met by a 4 GB buffer, under a 256 MB address space limit.
  std::mt19937 rng(11);
  // 8 MiB that hardly compress. Deflate expands by at most about 1032 to 1, so a stored block of
  // this size could reach 4 GB in principle, and the declared length is not refused beforehand as
  // it is for the small block in HeaderAndBlockErrors.
  std::string noise(8 << 20, '\0');
  for (char &ch : noise) ch = (char) (rng() & 0xff);
  Cohort c = Cohort::simple(4, 1);
  BgenFileSpec spec = c.bgenSpec();
  spec.variants[0].extraBytes = noise;
  // 4294967040 bytes, the number that the expected message repeats.
  spec.variants[0].dOverride = 0xFFFFFF00u;
  TempDir dir;
  std::vector<std::string> args = writeRun(dir, c, {bgenBytes(spec)});
  // ulimit -v counts in KiB, and 262144 KiB are 256 MiB. The argument after the script becomes $0,
  // the program, and the rest become "$@". exec replaces the shell, so the signal and status seen
  // below are the program's own.
  args.insert(args.begin(), {"-c", "ulimit -v 262144 && exec \"$0\" \"$@\"", CHECK_INPUTS_BIN});
  RunResult r = runProgram("/bin/sh", args, dir.path());
  EXPECT_EQ(r.signal, 0);
  // Status 2 shows that the failed allocation was noticed and reported, not left to end in a
  // crash.
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(lastLine(r.out), "ERROR: required condition failed: buf != NULL (bgen file " + dir.file("b0.bgen") +
                                 ": cannot allocate 4294967040 bytes)");
}
