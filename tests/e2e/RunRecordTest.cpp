// The run record of ours (CHECK_INPUTS_RUN_RECORD=1): what it says of a finished run, a run
// ending on an ERROR or a hard stop, and the warnings' numbers; and that asking for it changes
// nothing else the run prints, writes or returns.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "E2eSupport.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

namespace {

  const char *TABLES[] = {"snp_stats", "sample_stats", "phased_stats", "imputed_stats", "sample_qc", "phased_alleles"};

  // The cohort of a case, written into dir; returns the run's arguments.
  using CohortSetup = std::function<std::vector<std::string>(const std::string &dir)>;

  std::vector<std::string> healthy(const std::string &dir) { return Cohort::simple(6, 4, {"A", "B"}).write(dir); }

  // Samples 0 and 2 (set A) lose the LRR of variant 0: half of (variant 0, A) missing, two
  // samples with 1/4 of their LRR missing; the BGEN file keeps 3 of the 4 variants.
  std::vector<std::string> withWarnings(const std::string &dir) {
    Cohort c = Cohort::simple(6, 4, {"A", "B"});
    c.lrr[0][0] = c.lrr[0][2] = "NaN";
    std::vector<std::string> args = c.write(dir);
    BgenFileSpec spec = c.bgenSpec();
    spec.variants.pop_back();
    writeFile(args[6], bgenBytes(spec));
    return args;
  }

  std::vector<std::string> thetaMissing(const std::string &dir) {
    std::vector<std::string> args = healthy(dir);
    unlink(args[4].c_str());
    return args;
  }

  std::vector<std::string> bgenWithoutVariants(const std::string &dir) {
    Cohort c = Cohort::simple(6, 4, {"A", "B"});
    std::vector<std::string> args = c.write(dir);
    BgenFileSpec spec = c.bgenSpec();
    spec.mOverride = 0;
    writeFile(args[6], bgenBytes(spec));
    return args;
  }

  RunResult runWith(const char *record, const std::vector<std::string> &args, const std::string &dir) {
    ScopedEnv env("CHECK_INPUTS_RUN_RECORD", record);
    return run(args, dir);
  }

  std::string recordOf(const std::string &dir) { return readFile(dir + "/out.run_record.json"); }

  bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(RunRecord, FinishedRunGivesItsCounts) {
  TempDir dir;
  const std::vector<std::string> args = healthy(dir.path());
  RunResult r = runWith("1", args, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(recordOf(dir.path()), "{\n"
                                  "  \"status\": \"finished\",\n"
                                  "  \"exitStatus\": 0,\n"
                                  "  \"error\": \"\",\n"
                                  "  \"errorFile\": \"\",\n"
                                  "  \"checking\": \"bgen and sample files: " + dir.file("imputed.{bgen,sample}") + "\",\n"
                                  "  \"samples\": 6,\n"
                                  "  \"variants\": 4,\n"
                                  "  \"variantsInBgen\": 4,\n"
                                  "  \"warnings\": []\n"
                                  "}\n");
  EXPECT_FALSE(fileExists(dir.file("out.run_record.json.partial")));
}

TEST(RunRecord, WarningsKeepTheirNumbers) {
  TempDir dir;
  RunResult r = runWith("1", withWarnings(dir.path()), dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string rec = recordOf(dir.path());
  EXPECT_TRUE(has(rec, "{\"kind\": \"# of # SNP x genotypingSet pairs have high LRR missingness >=0.1 and <1\", "
                       "\"counts\": [1, 8], \"text\": \"WARNING: 1 of 8 SNP x genotypingSet pairs have high LRR "
                       "missingness >=0.1 and <1\"}"))
      << rec << r.out;
  EXPECT_TRUE(has(rec, "{\"kind\": \"# samples have >0.1 missing LRR \", \"counts\": [2]")) << rec;
  // A threshold stays in the kind: no count.
  EXPECT_TRUE(has(rec, "{\"kind\": \">10% of variants in bim file not present in bgen file\", \"counts\": []"))
      << rec;
  EXPECT_TRUE(has(rec, "\"variantsInBgen\": 3,\n")) << rec;
  // One entry per WARNING line of the console.
  size_t lines = 0, entries = 0;
  for (size_t at = r.out.find("WARNING: "); at != std::string::npos; at = r.out.find("WARNING: ", at + 1)) lines++;
  for (size_t at = rec.find("\"kind\""); at != std::string::npos; at = rec.find("\"kind\"", at + 1)) entries++;
  EXPECT_EQ(entries, lines) << r.out;
}

TEST(RunRecord, ExactCountsBesideTheFractions) {
  TempDir dir;
  ASSERT_EQ(runWith("1", withWarnings(dir.path()), dir.path()).status, 0);
  std::vector<std::string> counts, stats;
  auto lines = [](const std::string &text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
      const size_t nl = text.find('\n', at);
      out.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  };
  counts = lines(readGz(dir.file("out.snp_counts.txt.gz")));
  stats = lines(readGz(dir.file("out.snp_stats.txt.gz")));
  ASSERT_EQ(counts.size(), 9u); // header, 4 variants x 2 sets
  ASSERT_EQ(stats.size(), counts.size());
  EXPECT_EQ(counts[0], "snpID\tgenotypingSet\tsetSize\tmissLRR\tmissTheta\tmissGeno");
  // Row for row the same (variant, set) as snp_stats; samples 0 and 2 of set A (0, 2, 4) lost
  // variant 0's LRR.
  for (size_t i = 1; i < counts.size(); i++) {
    const std::string key = stats[i].substr(0, stats[i].find('\t', stats[i].find('\t') + 1));
    EXPECT_EQ(counts[i].rfind(key + "\t", 0), 0u) << counts[i] << " / " << key;
  }
  EXPECT_EQ(counts[1].substr(counts[1].find('\t')), "\tA\t3\t2\t0\t0");
  EXPECT_EQ(counts[2].substr(counts[2].find('\t')), "\tB\t3\t0\t0\t0");
}

TEST(RunRecord, EarlyEndsGiveTheErrorWholeAndItsFile) {
  struct Case {
    const char *name;
    CohortSetup setup;
    int status;
    const char *word;
    int fileArg; // the argument naming the error's file; -1: none
  } cases[] = {
      {"input missing", thetaMissing, 1, "error", 4},
      {"hard stop", bgenWithoutVariants, 2, "hard stop", 6},
  };
  for (const Case &k : cases) {
    TempDir dir;
    const std::vector<std::string> args = k.setup(dir.path());
    RunResult r = runWith("1", args, dir.path());
    ASSERT_EQ(r.status, k.status) << k.name << r.out << r.err;
    const std::string rec = recordOf(dir.path());
    EXPECT_TRUE(has(rec, std::string("\"status\": \"") + k.word + "\",\n")) << k.name << rec;
    // The error as the run printed it, on standard output or on standard error.
    const std::string printed = has(r.out, "ERROR: ") ? r.out : r.err;
    const size_t at = printed.find("ERROR: ");
    ASSERT_NE(at, std::string::npos) << k.name;
    const std::string line = printed.substr(at, printed.find('\n', at) - at);
    EXPECT_TRUE(has(rec, "\"error\": \"" + line + "\",\n")) << k.name << rec << line;
    EXPECT_TRUE(has(rec, "\"errorFile\": \"" + args[k.fileArg] + "\",\n")) << k.name << rec;
  }
}

TEST(RunRecord, AskingForItChangesNothingElse) {
  struct Case {
    const char *name;
    CohortSetup setup;
  } cases[] = {
      {"finished", healthy},
      {"warnings", withWarnings},
      {"input missing", thetaMissing},
      {"hard stop", bgenWithoutVariants},
  };
  // The closing line's time is the one thing two runs may print differently.
  auto timeless = [](const std::string &out) {
    const size_t at = out.find("total time = ");
    return at == std::string::npos ? out : out.substr(0, at) + out.substr(out.find(" sec", at));
  };
  for (const char *threads : {"1", "2"})
  for (const Case &k : cases) {
    ScopedEnv threadCount("CHECK_INPUTS_THREADS", threads);
    TempDir dir;
    const std::vector<std::string> args = k.setup(dir.path());
    std::map<std::string, std::string> tables[2];
    RunResult runs[2];
    for (int asked = 0; asked < 2; asked++) {
      runs[asked] = runWith(asked ? "1" : nullptr, args, dir.path());
      for (const char *t : TABLES) {
        const std::string table = dir.file(std::string("out.") + t + ".txt.gz");
        tables[asked][t] = !fileExists(table) ? "(none)" : readFile(table).empty() ? "" : readGz(table);
        unlink(table.c_str());
      }
      EXPECT_EQ(fileExists(dir.file("out.run_record.json")), asked == 1) << k.name << threads;
    }
    const std::string what = std::string(k.name) + ", threads " + threads;
    EXPECT_EQ(runs[0].status, runs[1].status) << what;
    EXPECT_EQ(timeless(runs[0].out), timeless(runs[1].out)) << what;
    EXPECT_EQ(runs[0].err, runs[1].err) << what;
    for (const char *t : TABLES) EXPECT_TRUE(tables[0][t] == tables[1][t]) << what << " " << t;
  }
}

TEST(RunRecord, ARecordThatCannotBeWrittenIsSaid) {
  struct Case {
    const char *name;
    CohortSetup setup;
    int status; // a finished run fails; one ending on an error keeps its status
  } cases[] = {
      {"finished", healthy, 1},
      {"hard stop", bgenWithoutVariants, 2},
  };
  for (const Case &k : cases) {
    TempDir dir;
    const std::vector<std::string> args = k.setup(dir.path());
    // A directory where the record goes: the rename into place fails.
    ASSERT_EQ(mkdir(dir.file("out.run_record.json").c_str(), 0755), 0);
    RunResult r = runWith("1", args, dir.path());
    EXPECT_EQ(r.status, k.status) << k.name << r.out << r.err;
    EXPECT_EQ(r.err.rfind("ERROR: Unable to write the run record " + dir.file("out.run_record.json") + ": ", 0), 0u)
        << k.name << r.err;
    EXPECT_FALSE(fileExists(dir.file("out.run_record.json.partial"))) << k.name;
  }
}
