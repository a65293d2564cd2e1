#include "MatrixText.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <algorithm>

#include "RunExit.hpp"

using namespace std;

namespace {

  // The token as nearly every matrix entry is written: [-]digits[.digits][(e|E)[+|-]digits], at least
  // one mantissa digit. When its digits make an integer of at most 2^53 and the decimal exponent is
  // within 22 either way, both factors are exact doubles and one correctly rounded multiply or divide
  // gives the very double strtod would; anything else returns false and goes the general way.
  inline bool parsePlainDecimal(const char *p, const char *end, double &x) {
    const bool neg = p != end && *p == '-';
    p += neg;
    uint64_t mant = 0;
    int sigDigits = 0, exp10 = 0;
    bool anyDigit = false;
    for (; p != end && (unsigned) (*p - '0') < 10; p++) {
      anyDigit = true;
      mant = mant * 10 + (*p - '0');
      sigDigits += mant != 0;
      if (sigDigits > 19) return false; // would overflow 64 bits
    }
    if (p != end && *p == '.') {
      for (p++; p != end && (unsigned) (*p - '0') < 10; p++) {
        anyDigit = true;
        mant = mant * 10 + (*p - '0');
        sigDigits += mant != 0;
        if (sigDigits > 19) return false;
        exp10--;
      }
    }
    if (!anyDigit) return false;
    if (p != end && (*p == 'e' || *p == 'E')) {
      p++;
      const bool expNeg = p != end && *p == '-';
      if (p != end && (*p == '-' || *p == '+')) p++;
      int e = 0, expDigits = 0;
      for (; p != end && (unsigned) (*p - '0') < 10; p++) {
        if (++expDigits > 4) return false;
        e = e * 10 + (*p - '0');
      }
      if (expDigits == 0) return false;
      exp10 += expNeg ? -e : e;
    }
    if (p != end) return false;
    if (mant > (uint64_t(1) << 53) || exp10 < -22 || exp10 > 22) return false;
    double d = (double) mant;
    d = exp10 >= 0 ? d * EXACT_POW10[exp10] : d / EXACT_POW10[-exp10];
    // Round-to-nearest is symmetric, so the sign can be applied afterwards (and "-0" gives -0).
    x = neg ? -d : d;
    return true;
  }

}

bool parseIntensity(const char *tokBegin, const char *tokEnd, double &x) {
  if (tokEnd - tokBegin == 2 && tokBegin[0] == 'N' && tokBegin[1] == 'A') {
    x = NAN;
    return true;
  }
  if (parsePlainDecimal(tokBegin, tokEnd, x)) return true;
  // The common case: a plain decimal number that makes up the whole token.
  double d;
  from_chars_result r = from_chars(tokBegin, tokEnd, d);
  if (r.ec == errc() && r.ptr == tokEnd) {
    x = d;
    return true;
  }
  // Everything else (a leading '+', hex, overflow and underflow, trailing characters, partial
  // spellings of inf/nan) is decided by "%lf" itself, which cannot always back up over what it read.
  string tok(tokBegin, tokEnd);
  if (sscanf(tok.c_str(), "%lf", &d) != 1) return false;
  x = d;
  return true;
}

void EntryShape::learn(const char *tokBegin, const char *tokEnd) {
  // Longer tokens have no usable shape; files with such entries should not pay for looking.
  if (tokEnd - tokBegin > 8) return;
  const char *q = tokBegin + (*tokBegin == '-');
  unsigned intDigits = 0, fracDigits = 0;
  while (q + intDigits < tokEnd && (unsigned) (q[intDigits] - '0') < 10) intDigits++;
  const char *r = q + intDigits;
  const bool point = r < tokEnd && *r == '.';
  r += point;
  while (r + fracDigits < tokEnd && (unsigned) (r[fracDigits] - '0') < 10) fracDigits++;
  const unsigned digits = intDigits + fracDigits, n = intDigits + point + fracDigits;
  if (r + fracDigits != tokEnd || digits == 0 || n > 7) return;
  chars = n;
  dropShift = 8 * (8 - digits);
  digitBits = 0;
  for (unsigned i = 0; i < n; i++) digitBits |= 0x80ULL << (8 * i);
  if (point) {
    pointMask = 0xFFULL << (8 * intDigits);
    pointByte = (uint64_t) '.' << (8 * intDigits);
    pointToZero = (uint64_t) ('.' ^ '0') << (8 * intDigits);
    belowPoint = (1ULL << (8 * intDigits)) - 1;
  } else {
    pointMask = pointByte = pointToZero = 0;
    belowPoint = ~0ULL;
  }
  divisor = EXACT_POW10[fracDigits];
#ifdef __SSE2__
  const uint32_t shapeDigits = (1u << n) - 1 - (point ? 1u << intDigits : 0), shapePoint = point ? 1u << intDigits : 0;
  pairDigits = shapeDigits | shapeDigits << 8;
  pairPoint = shapePoint | shapePoint << 8;
  pairAfter = (1u << n) | (1u << (8 + n));
  pairNeed = pairDigits | pairPoint | pairAfter;
#endif
}

MatrixLines::MatrixLines(FileUtils::AutoGzIfstream &stream, size_t chunkBytes)
    : in(stream), chunk(chunkBytes), buf(chunkBytes + SLACK) {
  in.deferFailures();
}

size_t MatrixLines::chunkFor(uint64_t N) { return (size_t) std::max<uint64_t>(rowBytesFor(N), 1 << 17); }

void MatrixLines::refill() {
  // Moves the batch's bytes to the front and appends the next block, growing the buffer for
  // lines longer than it.
  memmove(buf.data(), buf.data() + keep, filled - keep);
  filled -= keep;
  begin -= keep;
  keep = 0;
  if (filled + chunk + SLACK > buf.size()) buf.resize(std::max(2 * buf.size(), filled + chunk + SLACK));
  const size_t got = in.readBlock(buf.data() + filled, chunk);
  filled += got;
  // A newline follows the data, so that a last line without one still ends in white space.
  buf[filled] = '\n';
  if (got < chunk) ended = true;
  if (!in.deferredFailure().empty()) failed = ended = true;
}

LineRead MatrixLines::next() {
  size_t scanned = 0; // bytes after begin known to hold no newline
  for (;;) {
    const char *from = buf.data() + begin + scanned;
    const char *nl = (const char *) memchr(from, '\n', filled - begin - scanned);
    if (nl != nullptr) {
      lineBegin = begin - keep;
      lineEnd = nl - buf.data() - keep;
      begin = nl + 1 - buf.data();
      return LineRead::Line;
    }
    scanned = filled - begin;
    if (ended) {
      if (scanned == 0 || in.bad()) return LineRead::End;
      lineBegin = begin - keep;
      lineEnd = filled - keep;
      begin = filled;
      return LineRead::Line;
    }
    refill();
    // The read for this line met the damage: the line is not read, whatever came before it.
    if (failed) return LineRead::Failed;
  }
}

bool MatrixLines::moreWords() {
  for (;;) {
    for (size_t i = begin; i < filled; i++)
      if (!isWhite(buf[i])) return true;
    begin = filled;
    if (ended) return false;
    refill();
    if (failed) utilError(in.deferredFailure());
  }
}
