// What a run must never do to a user's files or pass off as success: write over an input that
// shares a name with a table, leave an earlier run's tables beside its own, lose its console
// output without saying so, or abort when memory runs out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "E2eSupport.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

namespace {

  // The run through the shell, for redirections and limits the test harness cannot set.
  struct ShellRun {
    int status = -1, signal = 0;
    std::string out, err;
  };
  ShellRun shellRun(const std::string &dir, const std::string &prefix, const std::vector<std::string> &args,
                    const std::string &stdoutTo = "out.txt") {
    std::string cmd = "cd '" + dir + "' && " + prefix + " '" + CHECK_INPUTS_BIN + "'";
    for (const std::string &a : args) cmd += " '" + a + "'";
    cmd += " >" + stdoutTo + " 2>err.txt";
    const int w = std::system(("sh -c \"" + cmd + "\"").c_str());
    ShellRun r;
    if (WIFEXITED(w)) r.status = WEXITSTATUS(w);
    // sh reports a child killed by a signal as 128 + the signal.
    if (r.status > 128) r.signal = r.status - 128;
    if (fileExists(dir + "/out.txt")) r.out = readFile(dir + "/out.txt");
    r.err = readFile(dir + "/err.txt");
    return r;
  }

  bool passesGzipTest(const std::string &file) {
    return std::system(("gzip -t '" + file + "' 2>/dev/null").c_str()) == 0;
  }

  const char *ALL_TABLES[] = {"snp_stats", "sample_stats", "phased_stats", "imputed_stats",
                              "sample_qc", "sample_qc_sums", "phased_alleles"};

} // namespace

TEST(RunSafety, OutputThatIsAnInputIsRefusedAndTheInputKept) {
  const Cohort c = Cohort::simple(6, 4, {"A", "B"});
  struct Case {
    const char *table, *input;
    bool hardLink;
  } cases[] = {
      {"sample_qc", "info.txt", false},
      {"snp_stats", "lrr.txt", true},
      {"sample_stats", "geno.fam", false},
      {"imputed_stats", "imputed.sample", true},
  };
  for (const Case &k : cases) {
    TempDir dir;
    std::vector<std::string> args = c.write(dir.path());
    const std::string input = dir.file(k.input), table = dir.file(std::string("out.") + k.table + ".txt.gz");
    ASSERT_TRUE(fileExists(input)) << k.input << ": the cohort writer's names changed";
    const std::string before = readFile(input);
    ASSERT_EQ(k.hardLink ? link(input.c_str(), table.c_str()) : symlink(input.c_str(), table.c_str()), 0);
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 1) << k.table;
    EXPECT_EQ(r.out, runStart(args)) << k.table;
    EXPECT_EQ(r.err.rfind("ERROR: Output file is also an input: " + dir.path() + "/out." + k.table + ".txt.gz", 0), 0u)
        << r.err;
    EXPECT_EQ(readFile(input), before) << k.input;
  }
}

TEST(RunSafety, EarlierRunsTablesAreEmptiedBeforeTheChecks) {
  const Cohort c = Cohort::simple(6, 4, {"A", "B"});
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  ASSERT_EQ(run(args, dir.path()).status, 0);
  // The second run stops at the sample information: no table of the first may remain.
  writeFile(dir.file("info.txt"), "not a sample information file\n");
  RunResult r = run(args, dir.path());
  ASSERT_EQ(r.status, 1) << r.out;
  for (const char *t : {"snp_stats", "sample_stats", "phased_stats", "imputed_stats", "sample_qc", "phased_alleles"}) {
    const std::string table = dir.file(std::string("out.") + t + ".txt.gz");
    EXPECT_EQ(readFile(table), "") << t;
  }
}

// Killed at several points after another cohort's complete run under the same prefix: every
// table on disk is either refused by gzip or exactly the complete run's. A run killed before it
// reached the prefix at all leaves the earlier run's tables (some perhaps emptied, when killed while
// it emptied them), but never beside a table of its own.
TEST(RunSafety, KilledRunLeavesNoTableThatPassesForComplete) {
  const Cohort small = Cohort::simple(6, 4, {"A", "B"}), big = Cohort::simple(200, 6000, {"A", "B", "C"});
  TempDir smallDir, bigDir, ref, out;
  std::vector<std::string> smallArgs = small.write(smallDir.path()), bigArgs = big.write(bigDir.path());
  bigArgs[0] = ref.file("out");
  ASSERT_EQ(shellRun(ref.path(), "CHECK_INPUTS_SAMPLE_QC_SUMS=1", bigArgs).status, 0);
  smallArgs[0] = bigArgs[0] = out.file("out");
  ASSERT_EQ(shellRun(out.path(), "CHECK_INPUTS_SAMPLE_QC_SUMS=1", smallArgs).status, 0);
  std::map<std::string, std::string> earlierText, completeText;
  for (const char *t : ALL_TABLES) {
    earlierText[t] = readGz(out.file(std::string("out.") + t + ".txt.gz"));
    completeText[t] = readGz(ref.file(std::string("out.") + t + ".txt.gz"));
  }
  int cut = 0;
  for (const char *after : {"0.05", "0.15", "0.3", "0.5", "0.8", "1.2"})
    for (const char *threads : {"1", "2"}) {
      const std::string when = std::string(" after a kill at ") + after + " s with " + threads + " threads";
      ShellRun r = shellRun(out.path(),
                            std::string("CHECK_INPUTS_SAMPLE_QC_SUMS=1 CHECK_INPUTS_THREADS=") + threads +
                                " timeout -s KILL " + after,
                            bigArgs);
      // The run empties the earlier tables one by one before it writes any: a kill in between
      // leaves earlier and emptied tables, never earlier ones beside tables this run wrote.
      int earlier = 0, current = 0;
      for (const char *t : ALL_TABLES) {
        const std::string table = out.file(std::string("out.") + t + ".txt.gz");
        if (!fileExists(table) || !passesGzipTest(table)) {
          cut += r.status != 0;
          if (fileExists(table) && readFile(table).empty()) continue;
          current++;
          continue;
        }
        const std::string text = readGz(table);
        if (text == earlierText[t]) {
          earlier++;
          continue;
        }
        current++;
        // Not EXPECT_EQ: the tables are megabytes of text.
        EXPECT_TRUE(text == completeText[t]) << t << " passes gzip -t but is not the complete table" << when;
      }
      EXPECT_TRUE(earlier == 0 || current == 0) << earlier << " tables of the earlier run beside " << current
                                                << " of this one" << when;
    }
  // Some kill must have fallen inside a run, or the test proved nothing.
  EXPECT_GT(cut, 0);
}

// A hard error in the middle of a table: the table stays refused by gzip, and what it holds
// reads as a prefix of the text.
TEST(RunSafety, TableCutByAnErrorIsRefusedByGzipButReadsAsAPrefix) {
  Cohort c = Cohort::simple(60, 30000, {"A", "B"});
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  // The last theta entry out of range: the snp_stats table has many members by then.
  std::string theta = readFile(dir.file("theta.txt"));
  theta.replace(theta.rfind('\t') + 1, std::string::npos, "7\n");
  writeFile(dir.file("theta.txt"), theta);
  RunResult r = run(args, dir.path());
  ASSERT_EQ(r.status, 1) << r.out;
  const std::string table = dir.file("out.snp_stats.txt.gz");
  EXPECT_FALSE(passesGzipTest(table));
  const std::string text = readGz(table);
  EXPECT_EQ(text.rfind("snpID\tgenotypingSet\t", 0), 0u);
  EXPECT_GT(text.size(), (size_t) 1 << 20);
}

TEST(RunSafety, LostConsoleEndsWithStatusOne) {
  const Cohort c = Cohort::simple(6, 4, {"A", "B"});
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  for (const std::vector<std::string> &a : {args, std::vector<std::string>{"--version"}}) {
    ShellRun r = shellRun(dir.path(), "", a, "/dev/full");
    EXPECT_EQ(r.status, 1) << a[0];
    EXPECT_EQ(r.err, "ERROR: Unable to write to standard output: the console output is incomplete\n");
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Address-space limits from generous to tiny, one thread and four: wherever memory runs out, the
// run ends on an ERROR line with status 1 or 2, never on the runtime's abort.
TEST(RunSafety, OutOfMemoryIsAnErrorNotAnAbort) {
  const Cohort c = Cohort::simple(100, 2000, {"A", "B"});
  TempDir dir;
  std::vector<std::string> args = c.write(dir.path());
  int failed = 0;
  for (const char *threads : {"1", "4"})
    for (int kb : {400000, 60000, 30000, 20000, 14000, 10000}) {
      const std::string what = std::string(threads) + " threads, " + std::to_string(kb) + " kB";
      ShellRun r = shellRun(dir.path(), "ulimit -v " + std::to_string(kb) + "; CHECK_INPUTS_THREADS=" + threads, args);
      EXPECT_EQ(r.signal, 0) << what << "\n" << r.err;
      if (r.status == 0) continue;
      failed++;
      EXPECT_TRUE(r.status == 1 || r.status == 2) << what;
      EXPECT_NE((r.out + r.err).find("ERROR: "), std::string::npos) << what << "\n" << r.out << r.err;
      EXPECT_EQ((r.out + r.err).find("terminate called"), std::string::npos) << what;
    }
  // The smallest limits must have bitten, or the test proved nothing.
  EXPECT_GT(failed, 0);
}
#endif
