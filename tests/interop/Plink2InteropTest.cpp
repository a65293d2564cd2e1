#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

// Files written by plink2 and bgzip, as users bring them, rather than by our own writers.
// One phased VCF is the source of everything: the array fileset, the haplotypes and
// the BGEN files, so wherever two sources hold the same calls their r2 must be 1.

namespace {

  std::string onPath(const std::string &name) {
    const char *path = getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
      if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
  }

  const int N = 200;                // > 45 samples: 16-bit blocks outgrow the initial BGEN buffers
  const int T = 150;                // variants in the VCF
  const int SPLIT_POS = 10000 + 75 * 1000; // BGEN file A up to here, file B (ref-first) after

  long long posOf(int t) { return 10000 + 1000LL * t; }
  std::string idOf(int t) { return "rs" + std::to_string(t + 1); }
  bool onArray(int t) { return t % 5 != 4; }             // every fifth variant is imputed only
  bool imputed(int t) { return !(onArray(t) && t % 10 == 3); } // a few array variants are not imputed
  bool missingCall(int t, int n) { return onArray(t) && (t * 7 + n * 3) % 97 == 0; }

  // Haplotype h (0, 1) of sample n at variant t carries ALT; every variant is polymorphic.
  int alt(int t, int n, int h) {
    unsigned x = (unsigned) (t * 2654435761u) ^ (unsigned) ((2 * n + h) * 40503u);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    int freqPct = 10 + (t * 13) % 45;
    return (int) (x % 100) < freqPct || (n == t % N && h == 0);
  }

  const char *REF[] = {"A", "C", "G", "T"};
  const char *ALT[] = {"G", "T", "A", "C"};

  // A phased VCF; withMissing turns some array calls into "./.", chrOf gives each variant's chromosome.
  std::string vcf(bool withMissing, const std::function<std::string(int)> &chrOf, const std::function<long long(int)> &pos) {
    std::string s = "##fileformat=VCFv4.2\n##contig=<ID=1,length=100000000>\n##contig=<ID=2,length=100000000>\n"
                    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int n = 0; n < N; n++) s += "\tS" + std::to_string(n + 1);
    s += "\n";
    for (int t = 0; t < T; t++) {
      s += chrOf(t) + "\t" + std::to_string(pos(t)) + "\t" + idOf(t) + "\t" + REF[t % 4] + "\t" + ALT[t % 4] +
           "\t.\t.\t.\tGT";
      for (int n = 0; n < N; n++) {
        if (withMissing && missingCall(t, n)) s += "\t./.";
        else s += "\t" + std::to_string(alt(t, n, 0)) + "|" + std::to_string(alt(t, n, 1));
      }
      s += "\n";
    }
    return s;
  }

  std::vector<std::string> tokens(const std::string &line, char delim) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string tok;
    while (std::getline(in, tok, delim)) out.push_back(tok);
    return out;
  }

  // Column 3 of a plink .bim is 0; users fill it from a genetic map, in Morgans.
  void setMorganMap(const std::string &bimFile, const std::function<double(int, const std::vector<std::string> &)> &morgans) {
    std::string out;
    int line = 0;
    for (const std::string &l : splitLines(readFile(bimFile))) {
      std::vector<std::string> f = tokens(l, '\t');
      char buf[32];
      snprintf(buf, sizeof buf, "%.8g", morgans(line++, f));
      f[2] = buf;
      out += f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[3] + "\t" + f[4] + "\t" + f[5] + "\n";
    }
    writeFile(bimFile, out);
  }

  uint32_t le32(const std::string &s, size_t at) {
    return (uint8_t) s[at] | (uint8_t) s[at + 1] << 8 | (uint8_t) s[at + 2] << 16 | (uint32_t) (uint8_t) s[at + 3] << 24;
  }
  uint32_t le16(const std::string &s, size_t at) { return (uint8_t) s[at] | (uint8_t) s[at + 1] << 8; }

  // D, the decompressed length, of the first variant block of a layout-2 BGEN file.
  uint32_t firstBlockD(const std::string &bgen) {
    size_t at = le32(bgen, 0) + 4;
    for (int field = 0; field < 3; field++) at += 2 + le16(bgen, at); // variant ID, rsid, chromosome
    at += 4 + 2;                                                        // position, allele count
    for (int allele = 0; allele < 2; allele++) at += 4 + le32(bgen, at);
    return le32(bgen, at + 4);
  }

  struct Fixture {
    std::unique_ptr<TempDir> dir;
    std::string plink2, bgzip;
    std::vector<std::string> failures; // setup steps that did not work
    std::map<long long, std::pair<std::string, std::string>> bimAlleles; // position -> A1, A2 of the array

    std::string file(const std::string &name) const { return dir->file(name); }

    void run(const std::string &program, std::vector<std::string> args) {
      RunResult r = runProgram(program, args, dir->path());
      if (r.status != 0) {
        std::string cmd = program;
        for (const std::string &a : args) cmd += " " + a;
        failures.push_back(cmd + "\n" + r.out + r.err);
      }
    }
    void plink(std::vector<std::string> args) {
      args.insert(args.end(), {"--threads", "1", "--memory", "640"});
      run(plink2, args);
    }

    void build() {
      dir.reset(new TempDir);
      auto chr1 = [](int) { return std::string("1"); };
      writeText(file("truth.vcf"), vcf(false, chr1, posOf));
      writeText(file("calls.vcf"), vcf(true, chr1, posOf));
      std::string arrayIds, notImputed;
      for (int t = 0; t < T; t++) {
        if (onArray(t)) arrayIds += idOf(t) + "\n";
        if (!imputed(t)) notImputed += idOf(t) + "\n";
      }
      writeText(file("array.ids"), arrayIds);
      writeText(file("not_imputed.ids"), notImputed);

      // The array: plink's calls with a few missing, then a Morgan map in column 3.
      plink({"--vcf", "calls.vcf", "--extract", "array.ids", "--make-bed", "--out", "array"});
      setMorganMap(file("array.bim"), [](int, const std::vector<std::string> &f) { return std::stod(f[3]) * 1.2e-8; });
      for (const std::string &l : splitLines(readFile(file("array.bim")))) {
        std::vector<std::string> f = tokens(l, '\t');
        bimAlleles[std::stoll(f[3])] = {f[4], f[5]};
      }

      // Haplotypes of the array variants, block-gzipped by bgzip.
      plink({"--vcf", "truth.vcf", "--extract", "array.ids", "--export", "haps", "--out", "phased"});
      run(bgzip, {"-f", "phased.haps"});

      // Imputed data in two pieces: default allele order, then ref-first.
      plink({"--vcf", "truth.vcf", "--exclude", "not_imputed.ids", "--chr", "1", "--to-bp", std::to_string(SPLIT_POS),
             "--export", "bgen-1.2", "bits=8", "--out", "imputedA"});
      plink({"--vcf", "truth.vcf", "--exclude", "not_imputed.ids", "--chr", "1", "--from-bp",
             std::to_string(SPLIT_POS + 1), "--export", "bgen-1.2", "bits=8", "ref-first", "--out", "imputedB"});

      // What users get wrong.
      plink({"--vcf", "truth.vcf", "--export", "bgen-1.2", "--out", "bits16"});
      plink({"--vcf", "truth.vcf", "--export", "bgen-1.3", "bits=8", "--out", "v13"});
      plink({"--vcf", "truth.vcf", "--export", "bgen-1.1", "--out", "v11"});
      plink({"--bfile", "array", "--export", "bgen-1.2", "bits=8", "--out", "fromArray"});
      plink({"--vcf", "truth.vcf", "--export", "bgen-1.2", "bits=8", "sample-v2", "--out", "samplev2"});

      // Two chromosomes in one fileset: base-pair positions restart on chromosome 2.
      auto twoChr = [](int t) { return std::string(t < T / 2 ? "1" : "2"); };
      auto twoPos = [](int t) { return posOf(t < T / 2 ? t : t - T / 2); };
      writeText(file("two.vcf"), vcf(false, twoChr, twoPos));
      for (const char *prefix : {"twoPerChr", "twoCumulative"})
        plink({"--vcf", "two.vcf", "--extract", "array.ids", "--make-bed", "--out", prefix});
      // A genetic map per chromosome restarts too; one made cumulative leaves only the positions.
      setMorganMap(file("twoPerChr.bim"), [](int, const std::vector<std::string> &f) { return std::stod(f[3]) * 1.2e-8; });
      setMorganMap(file("twoCumulative.bim"),
                   [](int line, const std::vector<std::string> &f) { return std::stod(f[3]) * 1.2e-8 + line * 1e-3; });

      // Inputs plink2 does not write: sample information and intensities in fam and bim order.
      std::vector<SampleRow> samples;
      for (int n = 0; n < N; n++) samples.push_back({"0", "S" + std::to_string(n + 1), "NA", n % 2 ? "A" : "B", "1"});
      writeText(file("info.txt"), sampleInfoText(samples));
      std::vector<std::vector<std::string>> lrr, theta;
      for (int t = 0; t < T; t++) {
        if (!onArray(t)) continue;
        std::vector<std::string> l, th;
        for (int n = 0; n < N; n++) {
          int g = alt(t, n, 0) + alt(t, n, 1); // copies of ALT, the .bim file's first allele
          l.push_back(missingCall(t, n) ? "NA" : "0.01");
          th.push_back(missingCall(t, n) ? "NA" : g == 2 ? "0.05" : g == 1 ? "0.5" : "0.95");
        }
        lrr.push_back(l);
        theta.push_back(th);
      }
      writeText(file("lrr.txt.gz"), matrixText(lrr));
      writeText(file("theta.txt"), matrixText(theta));
    }
  };

  Fixture &fixture() {
    static Fixture f;
    if (!f.dir) {
      f.plink2 = onPath("plink2");
      f.bgzip = onPath("bgzip");
      if (!f.plink2.empty() && !f.bgzip.empty()) f.build();
      else f.dir.reset(new TempDir);
    }
    return f;
  }

  std::vector<std::vector<std::string>> table(const std::string &gzFile) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string &l : splitLines(readGz(gzFile))) rows.push_back(tokens(l, '\t'));
    return rows;
  }

  // "1:10000_G_A" -> position 10000, alleles G and A.
  void parseSnp(const std::string &snp, long long &pos, std::string &a1, std::string &a2) {
    std::vector<std::string> f = tokens(snp.substr(snp.find(':') + 1), '_');
    pos = std::stoll(f[0]);
    a1 = f[1];
    a2 = f[2];
  }

  std::string lastLine(const std::string &out) {
    std::vector<std::string> lines = splitLines(out);
    return lines.empty() ? "" : lines.back();
  }

} // namespace

class Plink2Interop : public ::testing::Test {
protected:
  void SetUp() override {
    Fixture &f = fixture();
    if (f.plink2.empty() || f.bgzip.empty()) GTEST_SKIP() << "plink2 or bgzip is not installed";
    for (const std::string &failure : f.failures) ADD_FAILURE() << failure;
    ASSERT_TRUE(f.failures.empty());
  }

  RunResult check(const std::string &plinkPrefix, const std::vector<std::string> &bgens) {
    Fixture &f = fixture();
    std::vector<std::string> args = {"out", "info.txt", plinkPrefix, "lrr.txt.gz", "theta.txt", "phased"};
    args.insert(args.end(), bgens.begin(), bgens.end());
    return runProgram(CHECK_INPUTS_BIN, args, f.dir->path());
  }
};

TEST_F(Plink2Interop, FilesFromPlink2AndBgzipPass) {
  Fixture &f = fixture();
  // bgzip writes one gzip member per block plus an empty last one.
  std::string hapsGz = readFile(f.file("phased.haps.gz"));
  size_t members = 0;
  for (size_t at = hapsGz.find("\x1f\x8b\x08"); at != std::string::npos; at = hapsGz.find("\x1f\x8b\x08", at + 1))
    members++;
  ASSERT_GE(members, 3u);

  RunResult r = check("array", {"imputedA.bgen", "imputedB.bgen"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(lastLine(r.out).rfind("Finished check_inputs; total time = ", 0), 0u);

  int nArray = 0, nCovered = 0, nA = 0, nB = 0;
  for (int t = 0; t < T; t++) {
    if (!onArray(t)) continue;
    nArray++;
    if (!imputed(t)) continue;
    nCovered++;
    (posOf(t) <= SPLIT_POS ? nA : nB)++;
  }
  EXPECT_NE(r.out.find("Read phased haplotypes for " + std::to_string(nArray) + " variants in haps.gz file\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Checked consistency between PLINK and BGEN genotypes for " + std::to_string(nA) + " variants\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Checked consistency between PLINK and BGEN genotypes for " + std::to_string(nB) + " variants\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Found " + std::to_string(nCovered) + " variants in BGEN data out of " + std::to_string(nArray) +
                       " on SNP-array\n"),
            std::string::npos);

  // Same calls in the haplotypes: r2 is 1, and code 1 counts the second allele.
  std::vector<std::vector<std::string>> phased = table(f.file("out.phased_stats.txt.gz"));
  ASSERT_EQ(phased.size(), (size_t) nArray + 1);
  EXPECT_EQ(phased[0], (std::vector<std::string>{"snpID", "AF", "AFphased", "r2"}));
  for (size_t i = 1; i < phased.size(); i++) {
    SCOPED_TRACE(phased[i][0]);
    EXPECT_EQ(phased[i][3], "1");
    EXPECT_NEAR(std::stod(phased[i][2]), 1 - std::stod(phased[i][1]), 2e-6);
  }

  // Same calls in the dosages; the ref-first file stores the .bim alleles swapped and is
  // matched by the second key, so its AFimp counts the other allele.
  std::vector<std::vector<std::string>> imp = table(f.file("out.imputed_stats.txt.gz"));
  ASSERT_EQ(imp.size(), (size_t) nCovered + 1);
  EXPECT_EQ(imp[0], (std::vector<std::string>{"snp", "AF", "AFimp", "r2"}));
  for (size_t i = 1; i < imp.size(); i++) {
    SCOPED_TRACE(imp[i][0]);
    long long pos;
    std::string a1, a2;
    parseSnp(imp[i][0], pos, a1, a2);
    ASSERT_EQ(f.bimAlleles.count(pos), 1u);
    const auto &bim = f.bimAlleles[pos];
    double af = std::stod(imp[i][1]), afImp = std::stod(imp[i][2]);
    EXPECT_EQ(imp[i][3], "1");
    if (pos <= SPLIT_POS) {
      EXPECT_EQ(std::make_pair(a1, a2), bim);
      EXPECT_EQ(imp[i][2], imp[i][1]);
    } else {
      EXPECT_EQ(std::make_pair(a2, a1), bim);
      EXPECT_NEAR(afImp, 1 - af, 2e-6);
    }
  }
}

TEST_F(Plink2Interop, FilesUsersGetWrongStopWithTheirMessage) {
  Fixture &f = fixture();
  // 16-bit blocks decompress to more than the 3 bytes per sample the block buffers start with.
  ASSERT_GT(firstBlockD(readFile(f.file("bits16.bgen"))), 3u * N + 100);

  int firstOfChr2 = 1; // .bim line of the first array variant on chromosome 2
  for (int t = 0; t < T / 2; t++) firstOfChr2 += onArray(t);

  struct Case {
    std::string what, plinkPrefix, bgen, lastLine;
  } cases[] = {
      {"16-bit probabilities", "array", "bits16.bgen", "ERROR: bgen file required to use 8-bit coding"},
      {"BGEN v1.3, zstd", "array", "v13.bgen", "ERROR: CompressedSNPBlocks flag required to be 1"},
      {"BGEN v1.1", "array", "v11.bgen", "ERROR: Layout required to be 2 (BGEN v1.2)"},
      {"BGEN from array calls", "array", "fromArray.bgen",
       "ERROR: bgen file from imputation required to have no missingness"},
      {"sample-v2 .sample file", "array", "samplev2.bgen", "ID_1 ID_2 missing"},
      {"two chromosomes, map per chromosome", "twoPerChr", "imputedA.bgen",
       "ERROR: genetic map coordinate (column 3) decreased in line " + std::to_string(firstOfChr2)},
      {"two chromosomes, cumulative map", "twoCumulative", "imputedA.bgen",
       "ERROR: base pair coordinate (column 4) decreased in line " + std::to_string(firstOfChr2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = check(c.plinkPrefix, {c.bgen});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(lastLine(r.out), c.lastLine);
  }
  RunResult r = check("array", {"samplev2.bgen"});
  EXPECT_NE(r.out.find("\nERROR: sample header line 1 must begin with:\nID_1 ID_2 missing\n"), std::string::npos);
}
