/*
 * Exercises the line-oriented file layer on small files in a temporary directory: choosing gzip by
 * name, counting and reading lines, writing, and probing files before use. Inputs are mostly laid
 * down byte for byte with writeFile, so that a test controls the exact gzip members or damage,
 * then read back through AutoGzIfstream. Output of AutoGzOfstream is checked with the independent
 * helpers readFile and readGz. Failures end the process, so they are tested as death tests that
 * match the exit code and the message on standard error.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include "FileUtils.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;
using FileUtils::AutoGzIfstream;
using FileUtils::AutoGzOfstream;

// Opens, reads to the end and closes, so a test that goes through here covers a failure in any of
// the three steps. Lines come back without their newline but with any carriage return.
static std::vector<std::string> readAllLines(const std::string &path) {
  AutoGzIfstream fin;
  fin.openOrExit(path, std::ios::in);
  std::vector<std::string> lines;
  std::string line;
  while (getline(fin, line)) lines.push_back(line);
  fin.close();
  return lines;
}

// The suffix is case-sensitive and needs something before it: ".gz" alone does not count as a gzip
// name.
TEST(GzipName, OnlyTheNameDecides) {
  struct Case {
    const char *name;
    bool gz;
  } cases[] = {{"x.gz", true}, {"dir/x.haps.gz", true}, {".gz", false}, {"x.GZ", false}, {"x.gz.txt", false},
               {"a.gz", true}, {"gz", false}};
  for (const Case &c : cases) EXPECT_EQ(FileUtils::isGzipName(c.name), c.gz) << c.name;
}

TEST(LineCount, PlainAndGzipAgree) {
  TempDir dir;
  struct Case {
    std::string text;
    // A last line without a newline still counts ("a\nb" is 2), a final newline does not start
    // another line ("a\nb\n" is also 2), and empty lines count.
    int lines;
  } cases[] = {{"a\nb", 2}, {"a\nb\n", 2}, {"a\n\nc\n", 3}, {"\n", 1}, {"", 0}, {"x\r\ny\r\n", 2}};
  int i = 0;
  for (const Case &c : cases) {
    std::string plain = dir.file("f" + std::to_string(i) + ".txt"), gz = dir.file("f" + std::to_string(i) + ".txt.gz");
    writeText(plain, c.text);
    writeText(gz, c.text);
    EXPECT_EQ(AutoGzIfstream::lineCount(plain), c.lines) << "plain case " << i;
    EXPECT_EQ(AutoGzIfstream::lineCount(gz), c.lines) << "gzip case " << i;
    i++;
  }
}

TEST(AutoGzIfstream, KeepsCarriageReturnAndReadsWords) {
  TempDir dir;
  writeText(dir.file("crlf.txt"), "ab\r\ncd\r\n");
  EXPECT_EQ(readAllLines(dir.file("crlf.txt")), (std::vector<std::string>{"ab\r", "cd\r"}));

  // Leading, repeated and trailing blanks, a tab and a newline all separate words, and none of
  // them yields an empty word.
  writeText(dir.file("words.gz"), "  one\ttwo\n three ");
  AutoGzIfstream fin;
  fin.openOrExit(dir.file("words.gz"), std::ios::in);
  std::string w;
  std::vector<std::string> words;
  while (fin >> w) words.push_back(w);
  EXPECT_EQ(words, (std::vector<std::string>{"one", "two", "three"}));
  // The extraction that finds no further word leaves the stream failed, which is what ends the
  // loop above.
  EXPECT_FALSE((bool) fin);
}

TEST(AutoGzIfstream, ConcatenatedMembersReadAsOneStream) {
  TempDir dir;
  // The second line is split between two members ("li" and "ne2") and an empty member follows it,
  // so neither a member's end nor an empty member may end a line or the stream.
  writeFile(dir.file("multi.gz"), gzipMembers({"line1\nli", "ne2\n", "", "line3\n"}));
  EXPECT_EQ(readAllLines(dir.file("multi.gz")), (std::vector<std::string>{"line1", "line2", "line3"}));
  EXPECT_EQ(AutoGzIfstream::lineCount(dir.file("multi.gz")), 3);
}

// Damaged data end the run where the reads reach them, naming the file and what was wrong; the
// lines before the damage count as read. Inside a damaged member the inflater may produce some
// garbage before it finds the damage, and how much varies from run to run (seen: 0 and 21 lines
// for this two-line member): that count is not pinned.
TEST(AutoGzIfstreamDeathTest, DamagedDataEndTheRunWithTheReason) {
  TempDir dir;
  std::string z = gzip("line 1\nline 2\n");
  std::string flipped = z;
  // The fixed part of a gzip header is 10 bytes, so offset 12 lies beyond it and the header's
  // magic bytes stay intact.
  flipped[12] ^= 0x55;
  struct Case {
    const char *name, *what;
    std::string bytes;
    // Spliced into the death test's regular expression, so it may hold a pattern such as [0-9]+.
    const char *reason;
  } cases[] = {{"plain.gz", "plain text", "not\ncompressed\n", "not gzip data"},
               {"cut.gz", "cut short", z.substr(0, z.size() - 6), "gzip data cut short after line 2"},
               {"flipped.gz", "damaged", flipped, "gzip data damaged after line [0-9]+"},
               {"trailing.gz", "garbage after the last member", z + "garbage", "garbage after gzip data after line 2"},
               {"empty.gz", "no gzip header", "", "empty file, not gzip data"}};
  for (const Case &c : cases) {
    writeFile(dir.file(c.name), c.bytes);
    EXPECT_EXIT(readAllLines(dir.file(c.name)), ::testing::ExitedWithCode(1),
                "^ERROR: Unable to read file: .*" + std::string(c.name) + ": " + c.reason + "\n$")
        << c.what;
  }
  // Only part of the message is matched for a directory, leaving the reason after it open.
  mkdir(dir.file("dir.gz").c_str(), 0755);
  EXPECT_EXIT(readAllLines(dir.file("dir.gz")), ::testing::ExitedWithCode(1), "Unable to read file") << "directory";
}

TEST(AutoGzIfstream, CloseAcceptsEveryWholeFile) {
  TempDir dir;
  writeFile(dir.file("members.gz"), gzipMembers({"a\n", "", "b\n"}));
  // Compressing an empty text still gives a header and a trailer, so this is a whole file with no
  // lines, unlike the zero-byte empty.gz that is refused above.
  writeFile(dir.file("nothing.gz"), gzip(""));
  writeFile(dir.file("plain.txt"), "a\nb");
  writeFile(dir.file("empty.txt"), "");
  EXPECT_EQ(readAllLines(dir.file("members.gz")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(readAllLines(dir.file("nothing.gz")).empty());
  EXPECT_EQ(readAllLines(dir.file("plain.txt")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(readAllLines(dir.file("empty.txt")).empty());
}

// The chain must not outlive its file: a stream destroyed without close() (an error
// unwinding past it in the fuzz build) flushes into a live file, and the sanitizer build
// reports any use of a dead one.
TEST(AutoGzOfstream, DestroyedWithoutCloseLeavesAWholeFile) {
  TempDir dir;
  {
    // The inner block destroys the stream before the file is read back; without it the data could
    // still sit in a buffer.
    AutoGzOfstream fout;
    fout.openOrExit(dir.file("t.txt.gz"), std::ios::out);
    fout << "snp\tAF" << std::endl;
  }
  EXPECT_EQ(readGz(dir.file("t.txt.gz")), "snp\tAF\n");
  {
    // The reader is likewise destroyed without close(), after one line and before it has met the
    // end of the file.
    AutoGzIfstream fin;
    fin.openOrExit(dir.file("t.txt.gz"), std::ios::in);
    std::string line;
    EXPECT_TRUE((bool) getline(fin, line));
  }
}

TEST(AutoGzIfstream, CompressedFileWithoutGzipNameIsReadRaw) {
  TempDir dir;
  std::string z = gzip("hello\n");
  writeFile(dir.file("z.txt"), z);
  AutoGzIfstream fin;
  fin.openOrExit(dir.file("z.txt"), std::ios::in);
  std::string all, line;
  while (getline(fin, line)) all += line + "\n";
  // The whole strings would differ: z ends in the length field 6, 0, 0, 0, so its last line has no
  // newline, yet the loop adds one.
  EXPECT_EQ(all.substr(0, 3), z.substr(0, 3)); // the gzip magic bytes, unchanged
}

TEST(AutoGzOfstream, GzipRoundTripAndDefaultDoubleFormat) {
  TempDir dir;
  AutoGzOfstream fout;
  fout.openOrExit(dir.file("t.txt.gz"), std::ios::out);
  fout << "snp\tAF\tAFimp\tr2" << std::endl;
  // Default formatting keeps six significant digits and drops trailing zeros: 0.123456789 gives
  // 0.123457 and 2.0 gives 2. Exponents below -4 or from 6 up switch to scientific form, as for
  // 1e-7 and 1e8.
  fout << 0.123456789 << "\t" << 1e-7 << "\t" << 1e8 << "\t" << 0.5 << "\t" << 2.0 << "\t" << 7 << std::endl;
  fout.close();
  // readGz returns the raw bytes of a file that is not gzip, so comparing text alone would also
  // pass on uncompressed output. The two magic bytes show that the file really was compressed.
  std::string raw = readFile(dir.file("t.txt.gz"));
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ((unsigned char) raw[0], 0x1f);
  EXPECT_EQ((unsigned char) raw[1], 0x8b);
  EXPECT_EQ(readGz(dir.file("t.txt.gz")), "snp\tAF\tAFimp\tr2\n0.123457\t1e-07\t1e+08\t0.5\t2\t7\n");

  AutoGzOfstream plain;
  plain.openOrExit(dir.file("t.txt"), std::ios::out);
  plain << "x" << std::endl;
  plain.close();
  EXPECT_EQ(readFile(dir.file("t.txt")), "x\n");
}

TEST(FileProbes, RequireWriteableCreatesButNeverTruncates) {
  TempDir dir;
  FileUtils::requireWriteable(dir.file("new.txt"));
  EXPECT_TRUE(fileExists(dir.file("new.txt")));
  EXPECT_EQ(readFile(dir.file("new.txt")), "");
  // Existing content makes truncation visible; an empty file would look the same either way.
  writeFile(dir.file("old.txt"), "keep");
  FileUtils::requireWriteable(dir.file("old.txt"));
  EXPECT_EQ(readFile(dir.file("old.txt")), "keep");
  FileUtils::requireReadable(dir.file("old.txt"));
}

TEST(FileProbesDeathTest, FailuresExitWithMessageOnStderr) {
  TempDir dir;
  // The directory nodir is never created, so opening fails for writing as well as for reading.
  std::string missing = dir.file("nodir/x");
  EXPECT_EXIT(FileUtils::requireWriteable(missing), ::testing::ExitedWithCode(1),
              "^ERROR: Output file is not writeable: " + missing + "\n$");
  EXPECT_EXIT(FileUtils::requireReadable(missing), ::testing::ExitedWithCode(1),
              "^ERROR: Unable to open file: " + missing + "\n$");
  EXPECT_EXIT(AutoGzIfstream::lineCount(missing), ::testing::ExitedWithCode(1),
              "^ERROR: Unable to open file: " + missing + "\n$");
  // The death test runs its statement in a child process, so this object is never opened in the
  // parent.
  AutoGzOfstream fout;
  EXPECT_EXIT(fout.openOrExit(missing, std::ios::out), ::testing::ExitedWithCode(1),
              "^ERROR: Unable to open file: " + missing + "\n$");
}
