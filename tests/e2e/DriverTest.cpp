/*
 * Runs the real binary on command lines that end early and checks exit status, standard output and
 * standard error. Each test has its own temporary directory, which is also the working directory
 * of the run, so relative names come back unchanged in the messages. touchInputs fills it with
 * empty files, and baseArgs gives six arguments to which a test adds its BGEN names. Argument
 * errors are expected on standard output after the command echo, files that cannot be opened on
 * standard error.
 */
#include <gtest/gtest.h>

#include "E2eSupport.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

TEST(Driver, TooFewArguments) {
  TempDir dir;
  // No argument at all, and six: one short of the required seven.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"o", "s", "p", "l", "t", "h"}}) {
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + echo(args) + "ERROR: 7+ arguments required\n");
    EXPECT_EQ(r.err, "");
  }
}

// Every input present but empty: enough for the probes, which read nothing.
static void touchInputs(const TempDir &dir) {
  for (const char *f : {"info.txt", "g.bed", "g.bim", "g.fam", "lrr.txt", "theta.txt", "h.haps.gz", "h.sample",
                        "a.bgen", "a.sample", ".bgen", ".sample"})
    writeFile(dir.file(f), "");
}

static std::vector<std::string> baseArgs() { return {"out", "info.txt", "g", "lrr.txt", "theta.txt", "h"}; }

TEST(Driver, BgenSuffixTestReportsArgumentPosition) {
  TempDir dir;
  touchInputs(dir);
  // The names follow six base arguments, so the third one is argument 9. x.bgz does not exist, yet
  // the suffix error is expected: that test must come before the file is opened.
  struct Case {
    std::vector<std::string> bgens;
    std::string error;
  } cases[] = {
      {{"x.bgz"}, "ERROR: arg 7+ must end in .bgen, but arg 7 = x.bgz\n"},
      {{"a.bgen", "ab"}, "ERROR: arg 7+ must end in .bgen, but arg 8 = ab\n"},
      {{"a.BGEN"}, "ERROR: arg 7+ must end in .bgen, but arg 7 = a.BGEN\n"},
      {{"a.bgen", "a.bgen", "bgen"}, "ERROR: arg 7+ must end in .bgen, but arg 9 = bgen\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = baseArgs();
    args.insert(args.end(), c.bgens.begin(), c.bgens.end());
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + echo(args) + c.error);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Driver, ProbesInOrderWithTheirMessages) {
  // Remove one file at a time, in probe order: each run must name exactly the first missing one.
  const std::vector<std::string> order = {"info.txt", "g.bed",  "g.bim",    "g.fam", "lrr.txt",
                                          "theta.txt", "h.haps.gz", "h.sample", "a.bgen", "a.sample"};
  std::vector<std::string> args = baseArgs();
  args.push_back("a.bgen");
  TempDir dir;
  touchInputs(dir);
  // The unsigned index is tested before it is decremented, so it runs from 9 to 0 without
  // wrapping. Removed files are not put back: when g.fam goes (i = 3), the six later files are
  // missing too, and the message must still name g.fam.
  for (size_t i = order.size(); i-- > 0;) {
    ASSERT_EQ(remove(dir.file(order[i]).c_str()), 0);
    RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 1) << order[i];
    EXPECT_EQ(r.out, BANNER + echo(args)) << order[i];
    EXPECT_EQ(r.err, "ERROR: Unable to open file: " + order[i] + "\n");
  }
  // The output probe runs first and leaves an empty table behind.
  EXPECT_TRUE(fileExists(dir.file("out.sample_stats.txt.gz")));
  EXPECT_EQ(readFile(dir.file("out.sample_stats.txt.gz")), "");
}

TEST(Driver, OutputPrefixNotWriteable) {
  TempDir dir;
  touchInputs(dir);
  std::vector<std::string> args = baseArgs();
  // nodir is never created while the inputs exist, so the output alone can fail.
  args[0] = "nodir/out";
  args.push_back("a.bgen");
  RunResult r = run(args, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Output file is not writeable: nodir/out.sample_stats.txt.gz\n");
}

TEST(Driver, BgenNamedOnlySuffixNeedsDotSample) {
  TempDir dir;
  touchInputs(dir);
  std::vector<std::string> args = baseArgs();
  args.push_back(".bgen");
  // Replacing the suffix of .bgen leaves .sample, with nothing before the dot.
  ASSERT_EQ(remove(dir.file(".sample").c_str()), 0);
  RunResult r = run(args, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Unable to open file: .sample\n");
}

TEST(Driver, HelpAndVersionAloneEndWithStatusZero) {
  TempDir dir;
  // Keeps the version box and its blank line, without the usage text.
  const std::string banner = BANNER.substr(0, BANNER.find("check_inputs:"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"--version"}, 0, banner},
      {{"--help"}, 0, BANNER},
      // Anything else keeps the usual run: the option is then just an argument.
      {{"-h"}, 1, BANNER + echo({"-h"}) + "ERROR: 7+ arguments required\n"},
      {{"--help", "--version"}, 1, BANNER + echo({"--help", "--version"}) + "ERROR: 7+ arguments required\n"},
  };
  for (const Case &c : cases) {
    RunResult r = run(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "");
  }
}
