// The run's results do not depend on its thread count: console, status and tables are the same
// for 1, 2, 4 and 8 threads, on a sound cohort and on damaged ones that end the run at different
// points. And a thread count that is not a positive integer ends the run before any check.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <zlib.h>

#include "E2eSupport.hpp"
#include "RunTool.hpp"

using namespace testsupport;

namespace {

  const char *TABLES[] = {"snp_stats", "sample_stats", "phased_stats", "imputed_stats"};

  // Sets CHECK_INPUTS_THREADS for the runs of its lifetime (null: unset).
  struct ThreadsEnv : ScopedEnv {
    explicit ThreadsEnv(const char *value) : ScopedEnv("CHECK_INPUTS_THREADS", value) {}
  };

  const char *FILES[] = {"c.sample_info.txt", "c.fam",         "c.bim",           "c.bed",
                         "c.lrr.txt.gz",      "c.theta.txt.gz", "c.phased.sample", "c.phased.haps.gz",
                         "c.imputed1.sample", "c.imputed1.bgen", "c.imputed2.sample", "c.imputed2.bgen"};

  // Simulated once (the simulator takes a while), copied for each run: matrices of several MB,
  // so the inputs span many buffers of the readers.
  const std::string &simulatedFiles() {
    static TempDir *dir = new TempDir;
    static bool done = false;
    if (!done) {
      // The idealised arrays: the cases below name the tokens they spoil by the bytes these write.
      RunResult sim = runProgram(SIMULATE_COHORT_BIN,
                                 {"--samples", "60", "--variants", "8000", "--sets", "2", "--bgen-files", "2",
                                  "--gzip-matrices", "--seed", "5", "--no-realism", "--out-dir", dir->path(),
                                  "--prefix", "c"},
                                 dir->path());
      EXPECT_EQ(sim.status, 0) << sim.err;
      done = true;
    }
    return dir->path();
  }

  std::vector<std::string> simulatedCohort(const TempDir &dir) {
    for (const char *f : FILES) {
      const std::string bytes = readFile(simulatedFiles() + "/" + f);
      FILE *out = fopen(dir.file(f).c_str(), "wb");
      fwrite(bytes.data(), 1, bytes.size(), out);
      fclose(out);
    }
    return {dir.file("out"),          dir.file("c.sample_info.txt"), dir.file("c"),
            dir.file("c.lrr.txt.gz"), dir.file("c.theta.txt.gz"),    dir.file("c.phased"),
            dir.file("c.imputed1.bgen"), dir.file("c.imputed2.bgen")};
  }

  void cutTo(const std::string &path, double fraction) {
    const std::string bytes = readFile(path);
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, (size_t) (bytes.size() * fraction), f);
    fclose(f);
  }

  uint32_t le(const std::string &b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | (unsigned char) b.at(at + i);
    return v;
  }

  // Where each variant block of a BGEN file (layout 2) starts, and where its zlib stream does.
  struct BgenBlock {
    size_t start, zlib;
  };
  std::vector<BgenBlock> bgenBlocks(const std::string &b) {
    std::vector<BgenBlock> blocks;
    size_t at = le(b, 0, 4) + 4;
    for (uint32_t m = le(b, 8, 4); m > 0; m--) {
      BgenBlock block{at, 0};
      for (int text = 0; text < 3; text++) at += 2 + le(b, at, 2); // identifier, rsid, chromosome
      at += 4 + 2;                                                  // position, allele count
      for (int allele = 0; allele < 2; allele++) at += 4 + le(b, at, 4);
      const uint32_t C = le(b, at, 4);
      block.zlib = at + 8; // after C and the decompressed length
      at += 4 + C;
      blocks.push_back(block);
    }
    return blocks;
  }

  // Breaks the zlib header of the middle block of a BGEN file, so its inflate is refused; with
  // cutLater > 0, also ends the file inside the block that many blocks on, which reading ahead
  // meets before the refused block is checked.
  void damageMiddleBlock(const std::string &path, int cutLater) {
    std::string bytes = readFile(path);
    const std::vector<BgenBlock> blocks = bgenBlocks(bytes);
    const size_t middle = blocks.size() / 2;
    bytes[blocks[middle].zlib] = 0; // compression method 0: no zlib stream
    if (cutLater > 0) bytes.resize(blocks.at(middle + cutLater).start + 5);
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }

  // Overwrites bytes in the middle of a file: inside a gzip member, the inflate or the CRC
  // check refuses it well before the end.
  void damageMiddle(const std::string &path) {
    std::string bytes = readFile(path);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; i++) bytes[i] = '\xff';
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }

  // Rewrites a gzip matrix with one line changed (counted from the end: 1 is the last line).
  void editLineFromEnd(const std::string &path, size_t fromEnd, const std::function<void(std::string &)> &edit) {
    std::vector<std::string> lines = splitLines(readGz(path));
    edit(lines.at(lines.size() - fromEnd));
    gzFile gz = gzopen(path.c_str(), "wb");
    for (const std::string &line : lines) {
      gzwrite(gz, line.data(), (unsigned) line.size());
      gzwrite(gz, "\n", 1);
    }
    gzclose(gz);
  }

  std::string withoutRunTime(const std::string &out) {
    const size_t at = out.find("total time = ");
    return at == std::string::npos ? out : out.substr(0, at);
  }

} // namespace

// Each damage ends the run at its own point: in the middle of the LRR matrix, in the haplotypes,
// at the end of a gzip member, in the second BGEN file, at a genotype block whose inflate is
// refused (alone, or with the file cut short a few blocks later, where reading ahead gets first).
// Every thread count must end there too.
TEST(ThreadCount, SameConsoleStatusAndTablesForEveryCount) {
  const int DAMAGE = -1;
  struct Case {
    const char *name, *file;
    double cut;   // keep this fraction of the file; 0: append garbage instead; DAMAGE: damageMiddleBlock
    int cutLater; // for DAMAGE
    int status;
    const char *last; // the one-thread run's last console line, if given
    std::function<void(const TempDir &)> spoil = nullptr; // any other damage
  } cases[] = {{"sound", nullptr, 1, 0, 0, nullptr},
               {"LRR cut short", "c.lrr.txt.gz", 0.6, 0, 1, nullptr},
               // The intensity pass reads lines ahead of their turn: what it meets there must
               // end the run no earlier than its turn.
               {"LRR damaged in the middle", nullptr, 1, 0, 1, nullptr,
                [](const TempDir &d) { damageMiddle(d.file("c.lrr.txt.gz")); }},
               {"theta damaged in the middle", nullptr, 1, 0, 1, nullptr,
                [](const TempDir &d) { damageMiddle(d.file("c.theta.txt.gz")); }},
               {"bad theta token late", nullptr, 1, 0, 1, "ERROR: theta file line 7998 has invalid entry in column 60: x.529\n",
                [](const TempDir &d) {
                  editLineFromEnd(d.file("c.theta.txt.gz"), 3, [](std::string &l) { l.replace(l.rfind('\t') + 1, 1, "x"); });
                }},
               {"theta out of bounds late", nullptr, 1, 0, 1,
                "ERROR: theta file line 7961 has out-of-bounds entry in column 2: 70.501\n",
                [](const TempDir &d) {
                  editLineFromEnd(d.file("c.theta.txt.gz"), 40, [](std::string &l) { l.insert(l.find('\t') + 1, "7"); });
                }},
               {"LRR line with an extra token late", nullptr, 1, 0, 1, "ERROR: LRR file line 7999 contains more than 60 tokens\n",
                [](const TempDir &d) { editLineFromEnd(d.file("c.lrr.txt.gz"), 2, [](std::string &l) { l += "\t0.5"; }); }},
               {"LRR line short late", nullptr, 1, 0, 1, "ERROR: LRR file line 7901 only contains 59 tokens; expected 60\n",
                [](const TempDir &d) {
                  editLineFromEnd(d.file("c.lrr.txt.gz"), 100, [](std::string &l) { l.erase(l.rfind('\t')); });
                }},
               {"LRR one line short", nullptr, 1, 0, 1, "ERROR: LRR file line 8000 only contains 0 tokens; expected 60\n",
                [](const TempDir &d) { editLineFromEnd(d.file("c.lrr.txt.gz"), 1, [](std::string &l) { l = "\n"; }); }},
               {"haps cut short", "c.phased.haps.gz", 0.5, 0, 1, nullptr},
               {"theta with garbage after its member", "c.theta.txt.gz", 0, 0, 1, nullptr},
               {"second BGEN file cut short", "c.imputed2.bgen", 0.7, 0, 1, nullptr},
               {"BGEN block refused", "c.imputed1.bgen", DAMAGE, 0, 1, "ERROR: uncompress() failed\n"},
               {"BGEN block refused, cut 2 blocks on", "c.imputed2.bgen", DAMAGE, 2, 1, "ERROR: uncompress() failed\n"}};
  for (const Case &k : cases) {
    TempDir dir;
    const std::vector<std::string> args = simulatedCohort(dir);
    if (k.file && k.cut == DAMAGE) damageMiddleBlock(dir.file(k.file), k.cutLater);
    if (k.file && k.cut > 0) cutTo(dir.file(k.file), k.cut);
    if (k.spoil) k.spoil(dir);
    if (k.file && k.cut == 0) {
      FILE *f = fopen(dir.file(k.file).c_str(), "ab");
      fputs("garbage", f);
      fclose(f);
    }
    RunResult one;
    std::vector<std::string> tables;
    for (const char *threads : {"1", "2", "4", "8"}) {
      ThreadsEnv env(threads);
      RunResult r = run(args, dir.path());
      std::vector<std::string> t;
      for (const char *table : TABLES) t.push_back(readFile(dir.file("out." + std::string(table) + ".txt.gz")));
      if (std::string(threads) == "1") {
        EXPECT_EQ(r.status, k.status) << k.name << "\n" << r.out << r.err;
        if (k.last) {
          const std::string last = k.last;
          EXPECT_TRUE(r.out.size() >= last.size() && r.out.compare(r.out.size() - last.size(), last.size(), last) == 0)
              << k.name << "\n" << r.out;
        }
        one = r;
        tables = t;
        continue;
      }
      EXPECT_EQ(r.status, one.status) << k.name << " threads " << threads;
      EXPECT_EQ(withoutRunTime(r.out), withoutRunTime(one.out)) << k.name << " threads " << threads;
      EXPECT_EQ(r.err, one.err) << k.name << " threads " << threads;
      // A run that ended early leaves tables cut wherever its writes had got to.
      if (k.status == 0) {
        for (size_t i = 0; i < t.size(); i++) EXPECT_TRUE(t[i] == tables[i]) << k.name << " " << TABLES[i];
      }
    }
  }
}

// Not a positive integer: one ERROR line after the command echo, status 1, no table written.
// Unset or any positive integer (leading zeros, far more than the CPUs): the run goes on.
TEST(ThreadCount, ValueThatIsNotAPositiveIntegerEndsTheRunFirst) {
  TempDir dir;
  const std::vector<std::string> args = simulatedCohort(dir);
  for (const char *value : {"", "0", "00", "-2", "+2", "2x", " 2", "two", "1.5"}) {
    ThreadsEnv env(value);
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 1) << value;
    EXPECT_EQ(r.out, runStart(args) + "ERROR: CHECK_INPUTS_THREADS must be a positive integer, not \"" + value +
                         "\"\n")
        << value;
    EXPECT_FALSE(fileExists(dir.file("out.snp_stats.txt.gz"))) << value;
  }
  for (const char *value : {(const char *) nullptr, "1", "007", "99999999999999999999"}) {
    ThreadsEnv env(value);
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 0) << (value ? value : "unset") << "\n" << r.out;
  }
}
