/*
 * Pins what callers can observe of the file helpers: the values they return, the stream state they
 * leave behind, and the exact message and exit status when a file cannot be used. Tests that touch
 * files build them in a TempDir of their own, several under a plain and a .gz name with the same
 * expectations for both. Failures end the process, so they run inside EXPECT_EXIT, where a child
 * process takes the exit and the parent compares its stderr.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <sstream>
#include <unistd.h>

#include "ExactText.hpp"
#include "FileUtils.hpp"
#include "RunTool.hpp"
#include "Timer.hpp"
#include "VersionHeader.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;
using FileUtils::AutoGzIfstream;
using FileUtils::AutoGzOfstream;
typedef std::vector<std::string> Names;
typedef std::vector<std::pair<std::string, std::string>> Pairs;

// The order is whatever readdir gives, and a directory that cannot be opened yields the same empty
// list as one with no entries. Dropping "." and ".." is what lets a caller test for an empty
// directory with empty().
static std::vector<std::string> dirEntries(const std::string &path) {
  std::vector<std::string> entries;
  DIR *d = opendir(path.c_str());
  if (!d) return entries;
  while (dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") entries.push_back(e->d_name);
  closedir(d);
  return entries;
}

TEST(HeaderLookup, ParseHeaderPlainAndGzip) {
  TempDir dir;
  writeText(dir.file("h.txt"), "SNP\tCHR  BP\t\tA1\nrs1\t1 100\tA\n");
  writeText(dir.file("h.txt.gz"), "SNP\tCHR  BP\t\tA1\nrs1\t1 100\tA\n");
  writeText(dir.file("empty.txt"), "");
  writeText(dir.file("crlf.txt"), "A,B\r\n1,2\r\n");
  // A run of delimiters counts as one separator: the two spaces before BP and the two tabs before
  // A1 produce no empty names.
  EXPECT_EQ(FileUtils::parseHeader(dir.file("h.txt"), " \t"), (Names{"SNP", "CHR", "BP", "A1"}));
  EXPECT_EQ(FileUtils::parseHeader(dir.file("h.txt.gz"), " \t"), (Names{"SNP", "CHR", "BP", "A1"}));
  // With tab as the only delimiter the two spaces become part of the name "CHR  BP", while the
  // double tab still adds no empty field.
  EXPECT_EQ(FileUtils::parseHeader(dir.file("h.txt"), "\t"), (Names{"SNP", "CHR  BP", "A1"}));
  EXPECT_EQ(FileUtils::parseHeader(dir.file("empty.txt"), " \t"), Names{});
  // The carriage return stays with the last field unless the caller lists it as a delimiter.
  EXPECT_EQ(FileUtils::parseHeader(dir.file("crlf.txt"), ","), (Names{"A", "B\r"}));
  EXPECT_EQ(FileUtils::parseHeader(dir.file("crlf.txt"), ",\r"), (Names{"A", "B"}));
}

TEST(HeaderLookup, LastMatchWinsAndAbsentWarns) {
  TempDir dir;
  std::string file = dir.file("h.txt.gz");
  writeText(file, "SNP CHR SNP BP snp\n");
  // Indexes are zero-based and -1 means absent. SNP stands at 0 and 2 and the later one is
  // expected; matching is case-sensitive, so snp is found at 4 while Snp is not found.
  struct Case {
    std::string column;
    int ind;
  } cases[] = {{"SNP", 2}, {"CHR", 1}, {"BP", 3}, {"snp", 4}, {"Snp", -1}, {"", -1}};
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    int ind = FileUtils::lookupColumnInd(file, " ", c.column);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ind, c.ind) << c.column;
    EXPECT_EQ(err, c.ind == -1 ? "WARNING: Column " + c.column + " not found in headers of " + file + "\n" : "")
        << c.column;
  }
}

TEST(HeaderLookupDeathTest, UnopenableFilesExit) {
  TempDir dir;
  std::string missing = dir.file("missing.txt");
  // nodir is not created, so opening for writing fails on the missing parent directory, whatever
  // the permissions of dir itself.
  std::string badDir = dir.file("nodir/out.txt");
  EXPECT_EXIT(FileUtils::parseHeader(missing, " "), ::testing::ExitedWithCode(1),
              exactly("ERROR: Unable to open file: " + missing + "\n"));
  EXPECT_EXIT(FileUtils::lookupColumnInd(missing, " ", "SNP"), ::testing::ExitedWithCode(1),
              exactly("ERROR: Unable to open file: " + missing + "\n"));
  EXPECT_EXIT(FileUtils::readFidIids(missing), ::testing::ExitedWithCode(1),
              exactly("ERROR: Unable to open file: " + missing + "\n"));
  std::ifstream fin;
  EXPECT_EXIT(FileUtils::openOrExit(fin, missing, std::ios::in), ::testing::ExitedWithCode(1),
              exactly("ERROR: Unable to open file: " + missing + "\n"));
  std::ofstream fout;
  EXPECT_EXIT(FileUtils::openWritingOrExit(fout, badDir, std::ios::out), ::testing::ExitedWithCode(1),
              exactly("ERROR: Unable to open file for writing: " + badDir + "\n"));
}

TEST(PlainStreams, OpenHelpersOpen) {
  TempDir dir;
  std::ofstream fout;
  FileUtils::openWritingOrExit(fout, dir.file("o.txt"), std::ios::out);
  fout << "hello\n";
  fout.close();
  std::ifstream fin;
  FileUtils::openOrExit(fin, dir.file("o.txt"), std::ios::in);
  std::string line;
  EXPECT_TRUE((bool) std::getline(fin, line));
  EXPECT_EQ(line, "hello");
}

TEST(EmptyNameProbes, EmptyNameIsNotChecked) {
  TempDir dir;
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working directory moves into the fresh, empty dir so that a file created under a relative
  // name would show up in the listing.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  FileUtils::requireEmptyOrReadable("");
  FileUtils::requireEmptyOrWriteable("");
  FileUtils::requireEachEmptyOrReadable({"", ""});
  FileUtils::requireEachEmptyOrReadable({});
  std::vector<std::string> created = dirEntries(".");
  // Restored before the check below, since the working directory belongs to the whole process and
  // would carry over into later tests.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(created.empty());

  // Other names go to the plain probes.
  FileUtils::requireEmptyOrWriteable(dir.file("out.txt"));
  // The write probe leaves the file behind, which is what makes the read probes below pass.
  EXPECT_TRUE(fileExists(dir.file("out.txt")));
  FileUtils::requireEmptyOrReadable(dir.file("out.txt"));
  FileUtils::requireEachEmptyOrReadable({dir.file("out.txt"), "", dir.file("out.txt")});
}

TEST(EmptyNameProbesDeathTest, OtherNamesAreChecked) {
  TempDir dir;
  writeText(dir.file("ok.txt"), "x\n");
  std::string missing1 = dir.file("m1.txt"), missing2 = dir.file("m2.txt"), badDir = dir.file("nodir/o.txt");
  EXPECT_EXIT(FileUtils::requireEmptyOrReadable(missing1), ::testing::ExitedWithCode(1),
              exactly("ERROR: Unable to open file: " + missing1 + "\n"));
  // Checked in list order: the first bad name is the one reported.
  EXPECT_EXIT(FileUtils::requireEachEmptyOrReadable({"", dir.file("ok.txt"), missing2, missing1}),
              ::testing::ExitedWithCode(1), exactly("ERROR: Unable to open file: " + missing2 + "\n"));
  EXPECT_EXIT(FileUtils::requireEmptyOrWriteable(badDir), ::testing::ExitedWithCode(1),
              exactly("ERROR: Output file is not writeable: " + badDir + "\n"));
}

TEST(ReadDoubleNanInf, WordsToDoubles) {
  std::istringstream in("nan -inf 1.5e3 INFINITY -NaN 2.5cM 0x10 abc -7");
  EXPECT_TRUE(std::isnan(FileUtils::readDoubleNanInf(in)));
  double negInf = FileUtils::readDoubleNanInf(in);
  EXPECT_TRUE(std::isinf(negInf) && negInf < 0);
  EXPECT_EQ(FileUtils::readDoubleNanInf(in), 1500.0);
  EXPECT_EQ(FileUtils::readDoubleNanInf(in), INFINITY);
  EXPECT_TRUE(std::isnan(FileUtils::readDoubleNanInf(in)));
  // The numeric start of "2.5cM" is used and the rest of the word is dropped with it: the next
  // call already sees 0x10, read as hexadecimal 16.
  EXPECT_EQ(FileUtils::readDoubleNanInf(in), 2.5);
  EXPECT_EQ(FileUtils::readDoubleNanInf(in), 16.0);
  EXPECT_TRUE(std::isnan(FileUtils::readDoubleNanInf(in))); // a word without a number
  EXPECT_EQ(FileUtils::readDoubleNanInf(in), -7.0);
  EXPECT_TRUE(std::isnan(FileUtils::readDoubleNanInf(in))); // no word left
  // Only the stream state tells the end of input from a word that is NaN or not a number; both
  // return NaN.
  EXPECT_FALSE((bool) in);
}

TEST(ReadDoubleNanInf, ThroughGzipStream) {
  TempDir dir;
  writeText(dir.file("d.gz"), "0.25\tnan\n-inf x\n");
  AutoGzIfstream fin;
  fin.openOrExit(dir.file("d.gz"), std::ios::in);
  EXPECT_EQ(fin.readDoubleNanInf(), 0.25);
  EXPECT_TRUE(std::isnan(fin.readDoubleNanInf()));
  EXPECT_EQ(fin.readDoubleNanInf(), -INFINITY);
  EXPECT_TRUE(std::isnan(fin.readDoubleNanInf()));
  EXPECT_TRUE((bool) fin);
  EXPECT_TRUE(std::isnan(fin.readDoubleNanInf()));
  EXPECT_FALSE((bool) fin);
}

// Two words make a pair and the rest of the line holding the second one is discarded: "F2\nI2
// rest" yields F2 and I2, and reading resumes at F3. Blank lines are skipped, a last line without
// a newline still counts, and a lone word at the end gives no pair.
TEST(ReadFidIids, PairsInFileOrder) {
  TempDir dir;
  struct Case {
    std::string text;
    Pairs pairs;
  } cases[] = {
      {"F1 I1 extra cols\nF2\tI2\n", {{"F1", "I1"}, {"F2", "I2"}}},
      {"F1 I1\nF2 I2", {{"F1", "I1"}, {"F2", "I2"}}},
      {"", {}},
      {"\n\n  F1   I1  \n\n", {{"F1", "I1"}}},
      // Words are taken across line ends: a short line borrows the next line's first word.
      {"F1 I1\nF2\nI2 rest\nF3 I3\n", {{"F1", "I1"}, {"F2", "I2"}, {"F3", "I3"}}},
      {"F1 I1\nlonely\n", {{"F1", "I1"}}},
  };
  int i = 0;
  for (const Case &c : cases) {
    for (std::string ext : {".txt", ".txt.gz"}) {
      std::string file = dir.file("ids" + std::to_string(i) + ext);
      writeText(file, c.text);
      EXPECT_EQ(FileUtils::readFidIids(file), c.pairs) << "case " << i << ext;
    }
    i++;
  }
}

TEST(AutoGzIfstream, BlockReadGetClearSeek) {
  TempDir dir;
  for (std::string name : {"s.txt", "s.txt.gz"}) {
    writeText(dir.file(name), "abcdef\n");
    AutoGzIfstream fin;
    fin.openOrExit(dir.file(name), std::ios::in);
    char buf[8] = {0};
    EXPECT_TRUE((bool) fin.read(buf, 3)) << name;
    EXPECT_EQ(std::string(buf), "abc") << name;
    EXPECT_EQ(fin.get(), 'd') << name;
    EXPECT_FALSE((bool) fin.read(buf, 8)) << name; // only "ef\n" is left
    EXPECT_EQ(fin.get(), EOF) << name;
    fin.clear();
    EXPECT_TRUE((bool) fin) << name;
    fin.close();
  }

  // The filtering chain is input-only: it refuses seeks even on a plain file, and the
  // refusal must show as a failed stream rather than as data read from a wrong place.
  for (std::string name : {"s.txt", "s.txt.gz"}) {
    AutoGzIfstream fin;
    fin.openOrExit(dir.file(name), std::ios::in);
    EXPECT_EQ(fin.get(), 'a') << name;
    EXPECT_FALSE((bool) fin.seekg(0, std::ios::beg)) << name;
    // After the refused seek the stream stays failed, so get() returns EOF and not the next
    // character, b.
    EXPECT_EQ(fin.get(), EOF) << name;
    fin.close();
  }
}

TEST(AutoGzOfstream, UnsetfAndState) {
  TempDir dir;
  AutoGzOfstream fout;
  fout.openOrExit(dir.file("f.txt.gz"), std::ios::out);
  EXPECT_TRUE((bool) fout);
  fout << std::showpos << 5 << " ";
  fout.unsetf(std::ios::showpos);
  fout << 5 << std::endl;
  EXPECT_TRUE((bool) fout);
  // The gzip data is complete only once the stream is closed, so this has to come before readGz.
  fout.close();
  EXPECT_EQ(readGz(dir.file("f.txt.gz")), "+5 5\n");
}

TEST(CheckInputFileExt, ReturnsArgumentItself) {
  const char *argv[] = {"prog", "in.bcf", ".bcf", "x.vcf.gz"};
  EXPECT_EQ(checkInputFileExt(argv, 1, ".bcf"), argv[1]);
  EXPECT_EQ(checkInputFileExt(argv, 2, ".bcf"), argv[2]); // the whole argument is the extension
  EXPECT_EQ(checkInputFileExt(argv, 3, ".vcf.gz"), argv[3]);
  EXPECT_EQ(checkInputFileExt(argv, 3, ""), argv[3]);
}

// The message goes to stdio stdout; the child points stdout at stderr so the death test sees it.
static void checkExtStdoutToStderr(const char *const argv[], int a, const char *ext) {
  // Empties stdout's buffer while descriptor 1 still points at the old target; text left in it
  // would follow the message to stderr and break the exact match.
  fflush(stdout);
  dup2(2, 1);
  checkInputFileExt(argv, a, ext);
}

TEST(CheckInputFileExtDeathTest, RejectsOnStdout) {
  const char *argv[] = {"prog", "in.BCF", "bcf", "in.bcf.gz"};
  // Three ways to miss the suffix: different case, an argument one character shorter than the
  // extension, and the extension present but not at the end.
  struct Case {
    int a;
    const char *ext;
  } cases[] = {{1, ".bcf"}, {2, ".bcf"}, {3, ".bcf"}};
  for (const Case &c : cases) {
    std::string msg = "ERROR: arg" + std::to_string(c.a) + " = " + argv[c.a] + " does not end with " + c.ext + "\n";
    EXPECT_EXIT(checkExtStdoutToStderr(argv, c.a, c.ext), ::testing::ExitedWithCode(1), exactly(msg)) << c.a;
    // Nothing of it on stderr itself.
    EXPECT_EXIT(checkInputFileExt(argv, c.a, c.ext), ::testing::ExitedWithCode(1), "^$") << c.a;
  }
}

TEST(Timer, RdtscAdvances) {
  uint64 t1 = Timer::rdtsc();
  // The pause puts about 2 ms between the readings, so the strict comparison does not depend on
  // two back-to-back reads differing.
  usleep(2000);
  uint64 t2 = Timer::rdtsc();
  EXPECT_GT(t2, t1);
}
