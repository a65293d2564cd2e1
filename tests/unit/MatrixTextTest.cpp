#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FileUtils.hpp"
#include "Helpers.hpp"
#include "MatrixText.hpp"
#include "RunTool.hpp"
#include "Tokens.hpp"
#include "Writers.hpp"

static bool parse(const std::string &tok, double &x) { return parseIntensity(tok.data(), tok.data() + tok.size(), x); }

// The converter must agree with "%lf" on every token (plus "NA"), whichever path decides it.
TEST(IntensityEntry, AgreesWithScanfOnTrickyTokens) {
  const char *tokens[] = {
      // plain decimals (fast path)
      "0", "-0", "0.25", "-1.5", ".5", "5.", "1e5", "1E-5", "-2.5e+3", "0.1", "0.30000000000000004", "00012",
      "123456789012345678901234567890", "1.7976931348623157e308", "2.2250738585072014e-308", "4.9e-324",
      "1e-310",
      // a sign "+" that from_chars rejects
      "+1", "+.5", "+0", "+inf", "+nan", "+", "+-1", "-+1",
      // hex floats
      "0x1p-2", "0X1.8P1", "-0x10", "0x", "0xg", "0x.p1", "0x1p", "0x1.", "0x1p99999",
      // overflow and underflow
      "1e400", "-1e400", "1e-400", "-1e-400", "2e-324", "1.7976931348623159e308", "1e99999999999",
      // infinities and NaNs in any case, whole and partial
      "inf", "INF", "Inf", "-inf", "infinity", "Infinity", "-iNfInItY", "infinit", "infx", "in", "i",
      "nan", "NaN", "NAN", "-nan", "nan(123)", "nan(a_b1)", "nan(", "nan(x", "nan)", "nanx", "na", "n",
      // trailing characters
      "0.25abc", "1,5", "1e", "1e+", "1.5e-", "1e5x", "2.0.1", "1-2", "3..", "1e+5e", "5%",
      // invalid
      "NA", "N/A", "-", ".", "-.", "e5", "abc", ".e1", "--1", "x1", "\x01", "NaNa"};
  for (const char *t : tokens) {
    double got = -12345, want = -12345;
    bool ok = parse(t, got);
    bool wantOk = sscanf(t, "%lf", &want) == 1;
    if (std::string(t) == "NA") wantOk = true, want = NAN;
    ASSERT_EQ(ok, wantOk) << t;
    if (!ok) continue;
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << t;
    } else {
      // Bitwise, so that -0 and the last bit of rounding count.
      EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << t << ": " << got << " vs " << want;
    }
  }
}

// Many generated decimal tokens, shaped like matrix entries and around the limits of the exact
// conversion (2^53, 1e22, 19 digits, long fractions), must give the double "%lf" gives, bit for bit.
TEST(IntensityEntry, AgreesWithScanfOnGeneratedDecimals) {
  std::mt19937_64 rng(20240611);
  auto digits = [&](int n, bool leadingZeroOk) {
    std::string d;
    for (int i = 0; i < n; i++) d += char('0' + (i == 0 && !leadingZeroOk ? 1 + rng() % 9 : rng() % 10));
    return d;
  };
  std::vector<std::string> tokens = {"9007199254740992", "9007199254740993", "-9007199254740993e-5",
                                     "9007199254740991e22", "9007199254740993e22", "1e22", "1e23", "1e-22",
                                     "1e-23", "1234567890123456789", "12345678901234567890", "0.1e-21",
                                     "0000000000000000000000001", "0.0000000000000000000000", "-0.0e5", "7e0000",
                                     "7e00000", "1.e1", "-.0", "0.9999999999999999999", "1.7976931348623157e308"};
  for (int i = 0; i < 200000; i++) {
    std::string t;
    if (rng() % 4 == 0) t += '-';
    const int shape = rng() % 4;
    if (shape == 0) { // like the matrices: a few integer digits and up to 6 decimals
      t += digits(1 + rng() % 2, true) + "." + digits(rng() % 7, true);
    } else if (shape == 1) { // many digits on either side of the point
      const int intDigits = rng() % 12, fracDigits = rng() % 14;
      t += digits(intDigits, rng() % 2) + (rng() % 8 ? "." : "") + digits(fracDigits, true);
      if (intDigits + fracDigits == 0) t += "0";
    } else if (shape == 2) { // an exponent around the limits of the exact powers
      t += digits(1 + rng() % 17, false);
      if (rng() % 2) t.insert(t.size() - rng() % (t.size() - (t[0] == '-')), ".");
      t += (rng() % 2 ? "e" : "E") + std::string(rng() % 3 == 0 ? "-" : rng() % 2 ? "+" : "") +
           std::to_string(rng() % 40);
    } else { // near 2^53
      t += std::to_string(9007199254740992ULL - 50 + rng() % 100);
      if (rng() % 2) t += "e" + std::to_string((int) (rng() % 46) - 23);
    }
    tokens.push_back(t);
  }
  for (const std::string &t : tokens) {
    double got = -12345, want = -12345;
    ASSERT_EQ(sscanf(t.c_str(), "%lf", &want), 1) << t;
    ASSERT_TRUE(parse(t, got)) << t;
    ASSERT_EQ(memcmp(&got, &want, sizeof got), 0) << t << ": " << got << " vs " << want;
  }
}

TEST(IntensityEntry, ValidityAndValues) {
  struct Case {
    const char *tok;
    bool valid;
    double value; // NaN: missing
  } cases[] = {
      {"NA", true, NAN},      {"nan", true, NAN},     {"-nan", true, NAN},       {"NaN", true, NAN},
      {"0.25abc", true, 0.25}, {"1,5", true, 1},      {"+2", true, 2},           {"0x1p-2", true, 0.25},
      {"-INF", true, -INFINITY}, {"1e400", true, INFINITY}, {"1e-400", true, 0}, {"na", false, 0},
      {"N/A", false, 0},      {"-", false, 0},        {".", false, 0},           {"abc", false, 0},
      {"", false, 0},
  };
  for (const Case &c : cases) {
    double x = -1;
    ASSERT_EQ(parse(c.tok, x), c.valid) << c.tok;
    if (!c.valid) continue;
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(x)) << c.tok;
    else
      EXPECT_EQ(x, c.value) << c.tok;
  }
}

// A token is never longer than it looks: the converter sees only [begin, end), not the rest of the line.
TEST(IntensityEntry, ReadsOnlyItsOwnToken) {
  const std::string line = "0.5 0x1p1 NA+ NAN";
  double x;
  ASSERT_TRUE(parseIntensity(line.data(), line.data() + 3, x));
  EXPECT_EQ(x, 0.5);
  ASSERT_TRUE(parseIntensity(line.data() + 4, line.data() + 5, x)); // "0" of "0x1p1"
  EXPECT_EQ(x, 0.0);
  ASSERT_TRUE(parseIntensity(line.data() + 10, line.data() + 12, x)); // "NA" of "NA+"
  EXPECT_TRUE(std::isnan(x));
  EXPECT_FALSE(parseIntensity(line.data() + 10, line.data() + 13, x)); // "NA+" is not "NA" and not a number
}

// The hand scanner splits exactly as a stream extraction does.
TEST(IntensityLine, TokensMatchStreamExtraction) {
  const char *lines[] = {"",          " ",          "a",         "a b",        "  a\tb  ", "a\r",
                         "a\t\tb\r",  "\r",         "a\vb\fc",   "a  b   c ", "\t\t",    "x\ry",
                         "1.5 NA nan"};
  for (const char *l : lines) {
    std::string line = l;
    std::vector<std::string> got;
    const char *p = line.data(), *end = p + line.size(), *b, *e;
    while (nextToken(p, end, b, e)) got.push_back(std::string(b, e));
    EXPECT_EQ(got, tokenize(line)) << "[" << l << "]";
    EXPECT_FALSE(nextToken(p, end, b, e)) << "[" << l << "]";
  }
}

// The one-pass scanner gives the tokens, verdicts and doubles of nextToken and parseIntensity.
TEST(IntensityLine, EntriesMatchTokenThenConvert) {
  std::mt19937_64 rng(7);
  const char *pieces[] = {"0.142", "-0.171", "0.988", "1", "-0", "0.", ".5", "-.5", "-", ".", "NA", "nan", "-inf",
                          "1e5", "1.5E-3", "0x1p1", "+1", "12345678901234.5", "1234567890123456", "0.25abc",
                          "abc", "9007199254740993", "0.1234567890123456789", "1,5", "3..", "\x01"};
  const char *blanks[] = {" ", "\t", "  ", "\t\t", "\r", "\v", "\f"};
  for (int i = 0; i < 20000; i++) {
    std::string line;
    if (rng() % 2) line += blanks[rng() % 7];
    const int n = rng() % 6;
    for (int k = 0; k < n; k++) {
      if (k) line += blanks[rng() % 7];
      line += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    }
    if (rng() % 2) line += blanks[rng() % 7];
    const char *p1 = line.data(), *p2 = p1, *end = p1 + line.size();
    for (;;) {
      const char *b1, *e1, *b2 = nullptr, *e2 = nullptr;
      double x1 = -7, x2 = -7;
      const bool tok = nextToken(p1, end, b1, e1);
      const Entry entry = nextEntry(p2, end, b2, e2, x2);
      ASSERT_EQ(entry != Entry::None, tok) << "[" << line << "]";
      if (!tok) break;
      ASSERT_EQ(b1, b2);
      ASSERT_EQ(e1, e2);
      ASSERT_EQ(p1, p2);
      const bool valid = parseIntensity(b1, e1, x1);
      ASSERT_EQ(entry == Entry::Valid, valid) << std::string(b1, e1);
      if (valid && !(std::isnan(x1) && std::isnan(x2))) {
        ASSERT_EQ(memcmp(&x1, &x2, sizeof x1), 0) << std::string(b1, e1);
      }
    }
  }
}

// One line through nextEntry token by token: what convertLine must give.
template <bool THETA>
static LineScan referenceLine(const char *&pos, const char *end, uint64_t N, double *vals, uint64_t &ctrTheta01) {
  for (uint64_t n = 0; n < N; n++) {
    const char *b = nullptr, *e = nullptr;
    double x = NAN;
    const Entry entry = nextEntry(pos, end, b, e, x);
    if (entry == Entry::None) return {n, LineFault::Short, nullptr, nullptr};
    if (entry == Entry::Invalid) return {n, LineFault::Invalid, b, e};
    if (THETA && !std::isnan(x) && (x < 0 || x > 1)) return {n, LineFault::OutOfBounds, b, e};
    if (THETA && (x == 0 || x == 1)) ctrTheta01++;
    vals[n] = x;
  }
  return {N, LineFault::Short, nullptr, nullptr};
}

template <bool THETA> static void compareLines(std::mt19937_64 &rng, const std::vector<std::string> &pool) {
  const char *blanks[] = {"\t", "\t", "\t", " ", "  ", "\t\r", "\v"};
  EntryShape shape; // carried from line to line, as in the check
  for (int i = 0; i < 20000; i++) {
    const uint64_t N = rng() % 7;
    const uint64_t tokens = N + rng() % 3 - (N > 0 && rng() % 4 == 0);
    std::string line;
    if (rng() % 8 == 0) line += blanks[rng() % 7];
    for (uint64_t k = 0; k < tokens; k++) {
      if (k) line += rng() % 6 ? "\t" : blanks[rng() % 7];
      line += pool[rng() % pool.size()];
    }
    if (rng() % 8 == 0) line += blanks[rng() % 7];
    // The newline ends the line; what follows it (entries of a next line) must not be read as
    // part of this one.
    const std::string text = line + "\n1\t2\t0.125\t-0.5\t12345678";
    const char *end = text.data() + line.size();
    const char *pos1 = text.data(), *pos2 = text.data();
    std::vector<double> v1(N + 1, -7), v2(N + 1, -7);
    uint64_t c1 = 0, c2 = 0;
    const LineScan want = referenceLine<THETA>(pos1, end, N, v1.data(), c1);
    const LineScan got = convertLine<THETA>(pos2, end, N, v2.data(), c2, shape);
    ASSERT_EQ(got.done, want.done) << "[" << line << "]";
    ASSERT_LE(pos2, end);
    if (want.done < N) {
      ASSERT_EQ(got.fault, want.fault) << "[" << line << "]";
      ASSERT_EQ(got.tokBegin, want.tokBegin) << "[" << line << "]";
      ASSERT_EQ(got.tokEnd, want.tokEnd) << "[" << line << "]";
    } else {
      ASSERT_EQ(c2, c1);
      // What follows the entries decides the "more tokens" error: both must see the same.
      const char *b1, *e1, *b2, *e2;
      const bool more1 = nextToken(pos1, end, b1, e1), more2 = nextToken(pos2, end, b2, e2);
      ASSERT_EQ(more2, more1) << "[" << line << "]";
      if (more1) {
        ASSERT_EQ(b2, b1);
      }
    }
    for (uint64_t n = 0; n < got.done; n++)
      ASSERT_EQ(memcmp(&v1[n], &v2[n], sizeof(double)), 0) << "[" << line << "] column " << n + 1;
  }
}

// The shape-driven converter gives exactly what nextEntry gives, entry by entry, including the
// fault, its column and its token, whether the line keeps to one number format or not.
TEST(IntensityLine, ConvertLineMatchesNextEntry) {
  std::mt19937_64 rng(11);
  std::vector<std::string> pool;
  char buf[64];
  for (int i = 0; i < 300; i++) {
    const double x = std::uniform_real_distribution<double>(-3, 3)(rng);
    const char *formats[] = {"%.3f", "%.3f", "%.4f", "%.1f", "%.0f", "%.6f", "%.7f"};
    snprintf(buf, sizeof buf, formats[rng() % 7], rng() % 3 ? x : x / 3 + 0.5);
    pool.push_back(buf);
  }
  for (const char *t : {"0", "1", "0.000", "1.000", "-0.000", "5.", ".5", "-.5", "-", ".", "-.", "NA", "nan", "+0.5",
                        "0.5e1", "1.2.3", "12345678", "1234567", "-1234567", "0.123456789", "0,5", "0.5x", "x0.5",
                        "00.5", "0..5", "9.999", "-9.999",
                        // characters next to the digits, and a byte above ASCII, in shaped tokens
                        "0.1:3", "0.12/", "/.123", "-0.:00", "0.5\x80", "0.1\xff" "2"})
    for (int k = 0; k < 5; k++) pool.push_back(t);
  compareLines<false>(rng, pool);
  compareLines<true>(rng, pool);
}

namespace {

  // The lines MatrixLines gives for a file read in batches of the given size: each line's text,
  // and how the reading ended ("end", or the failure's message at its line).
  std::vector<std::string> batchedLines(const std::string &path, size_t batch, size_t chunk) {
    FileUtils::AutoGzIfstream in;
    in.openOrExit(path, std::ios::in);
    MatrixLines lines(in, chunk);
    std::vector<std::string> out;
    for (;;) {
      lines.startBatch();
      std::vector<std::pair<size_t, size_t>> spans;
      LineRead r = LineRead::Line;
      while (spans.size() < batch && (r = lines.next()) == LineRead::Line) spans.push_back({lines.lineBegin, lines.lineEnd});
      // Read only now, after the batch's later reads: the offsets must still hold.
      for (const auto &s : spans) out.push_back(std::string(lines.base() + s.first, lines.base() + s.second));
      if (r == LineRead::Failed) {
        out.push_back("failed at line " + std::to_string(out.size() + 1) + ": " + in.deferredFailure());
        return out;
      }
      if (r == LineRead::End) {
        out.push_back("end");
        return out;
      }
    }
  }

}

// A batch's lines stay where they are while the batch reads on (reads that move and grow the
// buffer), and a damaged input fails at the same line whatever the batch: the reads ask for the
// same bytes however the lines are taken.
TEST(IntensityLines, BatchesKeepTheirLinesAndFailAtTheSameLine) {
  testsupport::TempDir dir;
  std::string text;
  for (int l = 0; l < 3000; l++) {
    for (int k = 0; k < 20 + l % 37; k++) text += std::to_string((l * 31 + k) % 1000) + (k ? "\t" : " ");
    text += "\n";
  }
  text += "last line without its newline";
  const std::string sound = dir.file("m.txt.gz");
  writers::writeFile(sound, writers::gzip(text));
  std::string bytes = writers::gzip(text);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 32; i++) bytes[i] = (char) 0xff;
  const std::string damaged = dir.file("d.txt.gz");
  writers::writeFile(damaged, bytes);

  std::vector<std::string> expected = testsupport::splitLines(text);
  expected.push_back("end");
  for (size_t chunk : {(size_t) 1 << 12, (size_t) 1 << 17}) {
    const std::vector<std::string> one = batchedLines(damaged, 1, chunk);
    ASSERT_EQ(one.back().rfind("failed at line ", 0), 0u) << one.back();
    for (size_t batch : {1, 7, 64, 5000}) {
      EXPECT_TRUE(batchedLines(sound, batch, chunk) == expected) << batch << " " << chunk;
      EXPECT_TRUE(batchedLines(damaged, batch, chunk) == one) << batch << " " << chunk;
    }
  }
}
