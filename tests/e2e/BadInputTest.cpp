// Every input file of a run, damaged the ways users' files get damaged: cut short, one byte
// flipped, emptied, a directory in its place, binary garbage, compressed under a plain name or
// plain under a .gz name, very long lines and tokens. A damaged run must end with an "ERROR: "
// line and status 1 (2 for a hard stop), by itself, within 30 seconds; status 0 only where the
// damage leaves a valid file, which each such case says why.

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include "E2eSupport.hpp"
#include "RunTool.hpp"
#include "Writers.hpp"

using namespace testsupport;
using namespace writers;

namespace {

  // Truncate, Flip and GzipUnderPlainName work on the bytes as stored, LongLine and LongToken on
  // the readable text, and Empty, Directory and Garbage ignore the old content. The difference
  // only shows for phased.haps.gz, whose stored bytes are compressed. A new kind needs a branch in
  // damage(), a name in damageName() and rows in CASES.
  enum class Damage {
    Truncate,           // keep `at` bytes (negative: drop -at bytes from the end; HALF: half)
    Flip,               // xor 0x01 into the first byte of `anchor` in the file, or at byte `at`
    Empty,              // zero bytes
    Directory,          // an empty directory of the same name
    Garbage,            // 300 pseudo-random bytes
    GzipUnderPlainName, // the file's bytes gzip-compressed, name unchanged
    PlainUnderGzName,   // the file's text uncompressed under a name ending in .gz
    LongLine,           // a line of 1 MiB of 'x' appended to the text
    LongToken,          // 1 MiB of `fill` inserted into the text just after `anchor`
  };
  // A marker, not a count: damage() compares `at` with it before it looks at the sign. Otherwise
  // it would be taken as "drop a million bytes from the end", far more than these small files
  // hold.
  const long long HALF = -1000000;

  // The run's inputs as Cohort::write names them. For haps.gz, text damage (long lines and
  // tokens) applies to the decompressed text, byte damage to the compressed file.
  struct Case {
    // Also decides by its ending whether damage() decompresses the content to get the text.
    const char *file;
    Damage damage;
    // Read by Truncate, and by Flip when the anchor is empty; the other kinds ignore it, and their
    // rows carry 0.
    long long at;
    // Must not be null: Flip tests its first character, and an empty string there means "use
    // `at`". The first match counts, so a row has to choose text whose first occurrence is the
    // place it means to hit.
    const char *anchor;
    // Used by LongToken only. It decides whether the longer word is still valid: zeros after "-0."
    // keep a small number, while a 9 after "0" makes a huge one.
    char fill;
    // Also selects the checks made on the output: 0 looks for `message` in the last line of
    // standard output, anything else looks for it from the last "ERROR: " onwards.
    int status;
    const char *message; // a fragment of the last ERROR line, or of the last line on success
    // Plays no part in the checks; it is printed with a failing case to tell apart rows with the
    // same file and damage.
    const char *why;
  };

  // Stops before the elapsed time, which differs from run to run. Successful cases look for it in
  // the last line, and failing cases require that it appears nowhere on standard output.
  const char *FINISHED = "Finished check_inputs; total time = ";

  // Six samples in two genotyping sets, four variants: every check has something to check.
  Cohort cohort() { return Cohort::simple(6, 4, {"A", "B"}); }

  // Flips change the lowest bit, so the new character can be worked out: 'A' (0x41) becomes '@'
  // (0x40), '3' becomes '2', '-' (0x2d) becomes ','. A tab (0x09) becomes a backspace (0x08),
  // which isWhite does not count as white space, so two words join and five tokens become four.
  // The BIM file cut in half leaves two variants; six samples at four per byte take 2 bytes a
  // variant, hence the expected 2*2+3 = 7 bytes against a BED file written for four variants.
  const Case CASES[] = {
      // Sample information file.
      {"info.txt", Damage::Truncate, 1, "", 0, 1, "sample info header must match", "header cut"},
      {"info.txt", Damage::Truncate, HALF, "", 0, 1, "line 3 contains 1 tokens; expected 5", "a line cut"},
      {"info.txt", Damage::Truncate, -1, "", 0, 0, FINISHED, "only the final newline lost"},
      {"info.txt", Damage::Flip, 0, "ID_1", 0, 1, "sample info header must match", "header word changed"},
      {"info.txt", Damage::Flip, 0, "A\t1", 0, 0, FINISHED, "a sample moves to genotyping set @, still valid"},
      {"info.txt", Damage::Flip, 0, "\t1\n", 0, 1, "contains 4 tokens; expected 5", "a tab becomes a backspace"},
      {"info.txt", Damage::Empty, 0, "", 0, 1, "sample info header must match", "no header"},
      {"info.txt", Damage::Directory, 0, "", 0, 1, "Unable to open file", "not a file"},
      {"info.txt", Damage::Garbage, 0, "", 0, 1, "sample info header must match", "not text"},
      {"info.txt", Damage::GzipUnderPlainName, 0, "", 0, 1, "sample info header must match", "read raw"},
      {"info.txt", Damage::PlainUnderGzName, 0, "", 0, 1, "info.txt.gz: not gzip data", "not gzip"},
      {"info.txt", Damage::LongLine, 0, "", 0, 1, "contains 1 tokens; expected 5", "one huge word"},
      {"info.txt", Damage::LongToken, 0, "F1", 'x', 1, "does not match ID_1 ID_2", "FID no longer in the fam"},

      // FAM file.
      {"geno.fam", Damage::Truncate, 1, "", 0, 1, "fam file has 1 lines; expected 6", "one line left"},
      {"geno.fam", Damage::Truncate, HALF, "", 0, 1, "fam file has 3 lines; expected 6", "samples missing"},
      {"geno.fam", Damage::Truncate, -1, "", 0, 0, FINISHED, "only the final newline lost"},
      {"geno.fam", Damage::Flip, 0, "I1", 0, 1, "does not match ID_1 ID_2 in line 2", "IID changed"},
      {"geno.fam", Damage::Flip, 0, "-9", 0, 0, FINISHED, "phenotype -9 becomes ,9: not checked"},
      {"geno.fam", Damage::Empty, 0, "", 0, 1, "fam file has 0 lines; expected 6", "no samples"},
      {"geno.fam", Damage::Directory, 0, "", 0, 1, "Unable to open file", "not a file"},
      {"geno.fam", Damage::Garbage, 0, "", 0, 1, "fam file has 3 lines; expected 6", "not text"},
      {"geno.fam", Damage::GzipUnderPlainName, 0, "", 0, 1, "fam file has 1 lines; expected 6", "read raw"},
      {"geno.fam", Damage::LongLine, 0, "", 0, 1, "fam file has 7 lines; expected 6", "one line too many"},
      {"geno.fam", Damage::LongToken, 0, "F1", 'x', 1, "does not match ID_1 ID_2 in line 2", "FID changed"},

      // BIM file.
      {"geno.bim", Damage::Truncate, 1, "", 0, 1, "contains 1 tokens; expected 6", "line cut"},
      {"geno.bim", Damage::Truncate, HALF, "", 0, 1, "incorrect number of bytes in file: expected 2*2+3", "variants missing"},
      {"geno.bim", Damage::Truncate, -1, "", 0, 0, FINISHED, "only the final newline lost"},
      {"geno.bim", Damage::Flip, 0, "2\t2e-05", 0, 1, "duplicate snpID (column 2) in line 3", "rs2 becomes rs3"},
      {"geno.bim", Damage::Flip, 0, "1\trs3", 0, 0, FINISHED, "chromosome 1 becomes 0: not checked"},
      {"geno.bim", Damage::Flip, 0, "3000", 0, 1, "duplicate SNP (POS_A1_A2) in line 3", "3000 becomes 2000"},
      {"geno.bim", Damage::Empty, 0, "", 0, 1, "Morgan units", "no variants"},
      {"geno.bim", Damage::Directory, 0, "", 0, 1, "Unable to open file", "not a file"},
      {"geno.bim", Damage::Garbage, 0, "", 0, 1, "line 1 contains 3 tokens; expected 6", "not text"},
      {"geno.bim", Damage::GzipUnderPlainName, 0, "", 0, 1, "line 1 contains 1 tokens; expected 6", "read raw"},
      {"geno.bim", Damage::LongLine, 0, "", 0, 1, "line 5 contains 1 tokens; expected 6", "one huge word"},
      {"geno.bim", Damage::LongToken, 0, "rs1", 'x', 1, "haps.gz file line 1 contains snpID not in bim file",
       "a valid 1 MiB variant ID, but the haps file still names rs1"},

      // BED file.
      {"geno.bed", Damage::Truncate, 3, "", 0, 1, "incorrect number of bytes in file", "rows cut"},
      {"geno.bed", Damage::Truncate, -1, "", 0, 1, "incorrect number of bytes in file", "last row cut"},
      {"geno.bed", Damage::Flip, 1, "", 0, 1, "incorrect first three bytes", "magic changed"},
      {"geno.bed", Damage::Flip, 4, "", 0, 0, FINISHED, "a genotype changes, still valid"},
      {"geno.bed", Damage::Empty, 0, "", 0, 1, "incorrect number of bytes in file", "no header"},
      {"geno.bed", Damage::Directory, 0, "", 0, 1, "Unable to open file", "not a file"},
      {"geno.bed", Damage::Garbage, 0, "", 0, 1, "incorrect number of bytes in file", "wrong size"},
      {"geno.bed", Damage::GzipUnderPlainName, 0, "", 0, 1, "incorrect number of bytes in file", "wrong size"},

      // LRR and theta matrices.
      {"lrr.txt", Damage::Truncate, 1, "", 0, 1, "LRR file line 1 has invalid entry in column 1: -", "a lone sign"},
      {"lrr.txt", Damage::Truncate, HALF, "", 0, 1, "LRR file only contains 2 lines; expected 4", "lines missing"},
      {"lrr.txt", Damage::Truncate, -1, "", 0, 0, FINISHED, "only the final newline lost"},
      {"lrr.txt", Damage::Flip, 0, "0.0", 0, 0, FINISHED, "-0.030 becomes -1.030, a valid LRR"},
      {"lrr.txt", Damage::Flip, 0, "-", 0, 1, "has invalid entry in column 1: ,0.030", "- becomes ,"},
      {"lrr.txt", Damage::Empty, 0, "", 0, 1, "LRR file only contains 0 lines; expected 4", "no lines"},
      {"lrr.txt", Damage::Directory, 0, "", 0, 1, "Unable to open file", "not a file"},
      {"lrr.txt", Damage::Garbage, 0, "", 0, 1, "LRR file line 1 has invalid entry in column 1", "not numbers"},
      {"lrr.txt", Damage::GzipUnderPlainName, 0, "", 0, 1, "LRR file line 1 has invalid entry in column 1", "read raw"},
      {"lrr.txt", Damage::PlainUnderGzName, 0, "", 0, 1, "lrr.txt.gz: not gzip data", "not gzip"},
      {"lrr.txt", Damage::LongLine, 0, "", 0, 1, "LRR file contains more than 4 lines", "a line too many"},
      {"lrr.txt", Damage::LongToken, 0, "-0.", '0', 0, FINISHED, "-0.000...030: a long but valid number"},
      {"theta.txt", Damage::Truncate, HALF, "", 0, 1, "theta file only contains 2 lines; expected 4", "lines missing"},
      {"theta.txt", Damage::Flip, 0, "0.", 0, 1, "theta file line 1 has out-of-bounds entry", "0.9 becomes 1.9"},
      {"theta.txt", Damage::Empty, 0, "", 0, 1, "theta file only contains 0 lines; expected 4", "no lines"},
      {"theta.txt", Damage::Directory, 0, "", 0, 1, "Unable to open file", "not a file"},
      {"theta.txt", Damage::PlainUnderGzName, 0, "", 0, 1, "theta.txt.gz: not gzip data", "not gzip"},
      {"theta.txt", Damage::LongToken, 0, "0.", '9', 0, FINISHED, "0.999...930 is still below 1"},
      {"theta.txt", Damage::LongToken, 0, "0", '9', 1, "out-of-bounds entry in column 1", "0999...: far above 1"},

      // Phased haplotypes and their sample file.
      {"phased.sample", Damage::Truncate, 1, "", 0, 1, "sample header line 1 must begin with", "header cut"},
      {"phased.sample", Damage::Truncate, HALF, "", 0, 1, "sample file line 4 does not contain >=3 tokens", "a line cut"},
      {"phased.sample", Damage::Truncate, -1, "", 0, 0, FINISHED, "only the final newline lost"},
      {"phased.sample", Damage::Flip, 0, "missing", 0, 1, "sample header line 1 must begin with", "header word"},
      {"phased.sample", Damage::Flip, 0, "I2", 0, 0, FINISHED, "an unknown sample is a warning, not an error"},
      {"phased.sample", Damage::Empty, 0, "", 0, 1, "sample header line 1 must begin with", "no header"},
      {"phased.sample", Damage::Directory, 0, "", 0, 1, "Unable to open file", "not a file"},
      {"phased.sample", Damage::Garbage, 0, "", 0, 1, "sample header line 1 must begin with", "not text"},
      {"phased.sample", Damage::GzipUnderPlainName, 0, "", 0, 1, "sample header line 1 must begin", "read raw"},
      {"phased.sample", Damage::LongLine, 0, "", 0, 1, "does not contain >=3 tokens", "one huge word"},
      {"phased.sample", Damage::LongToken, 0, "I1", 'x', 0, FINISHED, "an unknown sample is a warning"},
      {"phased.haps.gz", Damage::Truncate, 10, "", 0, 1, "Unable to read file", "gzip header only"},
      {"phased.haps.gz", Damage::Truncate, HALF, "", 0, 1, "Unable to read file", "compressed data cut"},
      {"phased.haps.gz", Damage::Truncate, -1, "", 0, 1, "Unable to read file", "gzip trailer cut"},
      {"phased.haps.gz", Damage::Flip, 20, "", 0, 1, "Unable to read file", "compressed data damaged"},
      {"phased.haps.gz", Damage::Empty, 0, "", 0, 1, "Unable to read file", "not gzip"},
      {"phased.haps.gz", Damage::Directory, 0, "", 0, 1, "Unable to open file", "not a file"},
      {"phased.haps.gz", Damage::Garbage, 0, "", 0, 1, "Unable to read file", "not gzip"},
      {"phased.haps.gz", Damage::PlainUnderGzName, 0, "", 0, 1, "Unable to read file", "not gzip"},
      {"phased.haps.gz", Damage::LongLine, 0, "", 0, 1, "haps.gz file line 5 has too few fields", "one word"},
      {"phased.haps.gz", Damage::LongToken, 0, "rs1", 'x', 1, "haps.gz file line 1 contains snpID not in bim",
       "unknown variant"},

      // BGEN file and its sample file.
      {"imputed.sample", Damage::Truncate, HALF, "", 0, 1, "sample file line 4 does not contain >=3 tokens", "a line cut"},
      {"imputed.sample", Damage::Flip, 0, "0 0 0", 0, 1, "sample header line 2 must begin with", "header line 2"},
      {"imputed.sample", Damage::Empty, 0, "", 0, 1, "sample header line 1 must begin with", "no header"},
      {"imputed.sample", Damage::Directory, 0, "", 0, 1, "Unable to open file", "not a file"},
      {"imputed.sample", Damage::LongLine, 0, "", 0, 1, "does not contain >=3 tokens", "one huge word"},
      {"imputed.bgen", Damage::Truncate, 10, "", 0, 1, "ends early: header cut short", "header cut"},
      {"imputed.bgen", Damage::Truncate, HALF, "", 0, 1, "ends early", "variant blocks cut"},
      {"imputed.bgen", Damage::Truncate, -1, "", 0, 1, "ends early", "last block cut"},
      {"imputed.bgen", Damage::Flip, 0, "bgen", 0, 1, "incorrect magic bytes", "magic changed"},
      {"imputed.bgen", Damage::Flip, -3, "", 0, 1, "uncompress() failed", "compressed probabilities damaged"},
      {"imputed.bgen", Damage::Empty, 0, "", 0, 1, "ends early: header cut short in offset", "no header"},
      {"imputed.bgen", Damage::Directory, 0, "", 0, 1, "Unable to open file", "not a file"},
      {"imputed.bgen", Damage::Garbage, 0, "", 0, 1, "number of samples in bgen header does not match", "not BGEN"},
      {"imputed.bgen", Damage::GzipUnderPlainName, 0, "", 0, 1, "number of samples in bgen header does not match", "not BGEN"},
  };

  // Used in failure messages only. The switch has no default, so a compiler that warns about
  // unhandled enumerators can point out a kind added without a name; the return after it covers
  // values outside the enumeration.
  const char *damageName(Damage d) {
    switch (d) {
    case Damage::Truncate: return "truncate";
    case Damage::Flip: return "flip";
    case Damage::Empty: return "empty";
    case Damage::Directory: return "directory";
    case Damage::Garbage: return "garbage";
    case Damage::GzipUnderPlainName: return "gzip under plain name";
    case Damage::PlainUnderGzName: return "plain under .gz name";
    case Damage::LongLine: return "long line";
    case Damage::LongToken: return "long token";
    }
    return "?";
  }

  // The length test comes first because size() - 3 would wrap around for a shorter string. A name
  // that is only ".gz" does not count.
  bool endsWithGz(const std::string &s) { return s.size() > 3 && s.compare(s.size() - 3, 3, ".gz") == 0; }

  // Damages one file of the cohort in dir; may change the run's arguments (a new name).
  void damage(const Case &c, const std::string &dir, std::vector<std::string> &args) {
    // The file must already have been written by Cohort::write, since most kinds of damage start
    // from its present content.
    const std::string path = dir + "/" + c.file;
    const bool gz = endsWithGz(c.file);
    std::string bytes = readFile(path);
    // For a plain file text and bytes are the same, so an offset found in the text also holds in
    // the bytes. For a .gz file it does not, which is why the flip in phased.haps.gz gives a byte
    // offset instead of an anchor.
    std::string text = gz ? readGz(path) : bytes;
    switch (c.damage) {
    case Damage::Truncate: {
      // A negative `at` is added in unsigned arithmetic, which wraps to the wanted result: 100
      // bytes and -1 give 99. This holds only while no more bytes are dropped than the file has.
      // HALF has to be tested first because it is negative too.
      size_t keep = c.at == HALF ? bytes.size() / 2 : c.at < 0 ? bytes.size() + c.at : c.at;
      // substr accepts a count beyond the end and then returns everything, so a row with too large
      // an `at` would leave the file undamaged.
      writeFile(path, bytes.substr(0, keep));
      break;
    }
    case Damage::Flip: {
      // The anchor takes precedence over `at`. A negative `at` counts from the end, so -3 means
      // the third byte from the last.
      size_t at = *c.anchor ? text.find(c.anchor) : c.at < 0 ? bytes.size() + c.at : c.at;
      // A failed ASSERT returns from damage() only, not from the test; the caller has to ask
      // HasFatalFailure() before it goes on. It also requires this function to return void.
      ASSERT_NE(at, std::string::npos) << c.anchor;
      // Keeps the write below inside the string, for instance when `at` lies past the end of a
      // short file.
      ASSERT_LT(at, bytes.size());
      // Exclusive or with 1 changes the byte whatever its value, so the damage can never be
      // without effect on the file.
      bytes[at] ^= 0x01;
      writeFile(path, bytes);
      break;
    }
    case Damage::Empty: writeFile(path, ""); break;
    case Damage::Directory:
      // The file has to go first, as mkdir fails on a name that exists.
      ASSERT_EQ(remove(path.c_str()), 0);
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      break;
    case Damage::Garbage: {
      std::string g;
      // A fixed seed gives the same 300 bytes in each run. The expected messages rely on it: the
      // garbage FAM file must have 3 lines and the first line of the garbage BIM file 3 tokens.
      // Changing the seed, the length or the formula means working out those rows again.
      unsigned x = 12345;
      for (int i = 0; i < 300; i++) {
        // Unsigned overflow is defined to wrap, so with a 32-bit unsigned the sequence does not
        // depend on the compiler.
        x = x * 1103515245 + 12345;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very few
        // steps. The first step gives x = 3554416254, and x >> 16 = 54236 = 0xD3DC, so the first
        // byte is 0xDC.
        g += (char) (x >> 16);
      }
      writeFile(path, g);
      break;
    }
    case Damage::GzipUnderPlainName:
      // A file already named .gz would be compressed twice, which is another kind of damage than
      // the one the row names.
      ASSERT_FALSE(gz);
      writeFile(path, gzip(bytes));
      break;
    case Damage::PlainUnderGzName:
      // A file that already has a .gz name only needs its content replaced by the decompressed
      // text. Any other file has to get a new name, and the run has to be told about it.
      if (gz)
        writeFile(path, text);
      else {
        // Only the names given on the command line can be changed.
        bool renamed = false;
        // Compares whole paths, so it finds files that have an argument of their own, such as
        // info.txt or lrr.txt. The geno and phased files are given as prefixes, and no argument
        // equals their path.
        for (std::string &a : args)
          if (a == path) {
            // Changes the caller's argument list through the reference, so the run that follows
            // opens the new name.
            a += ".gz";
            renamed = true;
          }
        // Without this a row for a prefix file would run on undamaged input and fail later with a
        // confusing message.
        ASSERT_TRUE(renamed) << c.file;
        // The plain file stays beside the new one, but the arguments no longer name it.
        writeFile(path + ".gz", text);
      }
      break;
    case Damage::LongLine: writeText(path, text + std::string(1 << 20, 'x') + "\n"); break;
    case Damage::LongToken: {
      size_t at = text.find(c.anchor);
      ASSERT_NE(at, std::string::npos) << c.anchor;
      // Inserts behind the whole anchor, so the word keeps its beginning: "0.930" with anchor "0."
      // and fill '9' becomes 0.999...930, still below 1, while anchor "0" gives 0999....930, far
      // above it.
      text.insert(at + strlen(c.anchor), std::string(1 << 20, c.fill));
      writeText(path, text);
      break;
    }
    }
  }

} // namespace

// Each row gets a new directory, an undamaged cohort, one piece of damage and one run. EXPECT lets
// the remaining rows go on after a mismatch, while ASSERT ends the whole test where the later
// checks would make no sense.
TEST(BadInput, EveryDamagedFileEndsCleanly) {
  const Cohort c = cohort();
  for (const Case &k : CASES) {
    const std::string what = std::string(k.file) + ", " + damageName(k.damage) + " (" + k.why + ")";
    // Created inside the loop, so damage and output files of one row cannot reach the next.
    TempDir dir;
    // The arguments must exist before the damage is done, since damage() may rename one of them.
    std::vector<std::string> args = c.write(dir.path());
    damage(k, dir.path(), args);
    // Needed because an ASSERT inside damage() only leaves that function; the run would otherwise
    // go on with a half-prepared file.
    if (HasFatalFailure()) return;

    RunResult r = run(args, dir.path(), 30);
    ASSERT_FALSE(r.timedOut) << what;
    // The run has to end by itself: a crash shows here as a signal, even if some message was
    // printed before it.
    EXPECT_EQ(r.signal, 0) << what;
    EXPECT_EQ(r.status, k.status) << what << "\n" << r.out << r.err;
    if (k.status == 0) {
      EXPECT_NE(lastLine(r.out).find(k.message), std::string::npos) << what << "\n" << r.out;
      continue;
    }
    // The checks report on standard output, the file utilities on standard error: the run's
    // last word is the ERROR message (a line, or a line and the expected text after it).
    const std::string &stream = r.err.empty() ? r.out : r.err;
    // Searches from the end, so the last "ERROR: " is the one examined.
    size_t error = stream.rfind("ERROR: ");
    ASSERT_NE(error, std::string::npos) << what << "\n" << r.out << r.err;
    // The message must start a line and not be glued to the end of unfinished output.
    EXPECT_TRUE(error == 0 || stream[error - 1] == '\n') << what;
    // Keeps everything from the error to the end of the stream. The checks below therefore also
    // cover whatever was printed after it: no new section heading and no warning may follow.
    std::string message = stream.substr(error);
    EXPECT_NE(message.find(k.message), std::string::npos) << what << "\n" << message;
    EXPECT_EQ(message.find("====>"), std::string::npos) << what << "\n" << message;
    EXPECT_EQ(message.find("WARNING: "), std::string::npos) << what << "\n" << message;
    EXPECT_EQ(r.out.find(FINISHED), std::string::npos) << what;
  }
}
