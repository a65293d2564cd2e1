#ifndef INTENSITYCHECK_HPP
#define INTENSITYCHECK_HPP

#include <cmath>
#include <cstdint>
#include <cstring>

// Pieces of the LRR/theta pass, exposed for the unit tests.

// Sums over the samples of one genotyping set at one variant, per genotype class g;
// X is theta, Y is LRR.
struct ClusterSums {
  int num[3] = {0, 0, 0};
  double sumX[3] = {0, 0, 0};
  double sumY[3] = {0, 0, 0};
  double sumXX[3] = {0, 0, 0};
  double sumXY[3] = {0, 0, 0};
  double sumYY[3] = {0, 0, 0};
};

// White space as a stream extraction sees it in the classic locale.
inline bool isWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Finds the next white-space separated token at or after p; false when only white space is left.
inline bool nextToken(const char *&p, const char *end, const char *&tokBegin, const char *&tokEnd) {
  while (p != end && isWhite(*p)) p++;
  if (p == end) return false;
  tokBegin = p;
  while (p != end && !isWhite(*p)) p++;
  tokEnd = p;
  return true;
}

// Converts one matrix entry: valid when "%lf" reads a number from its start or when it is exactly
// "NA"; "NA" and every NaN spelling give NaN (missing). Returns false for an invalid entry.
bool parseIntensity(const char *tokBegin, const char *tokEnd, double &x);

// Result of nextEntry.
enum class Entry { None, Valid, Invalid };

// nextToken and parseIntensity in one pass over the characters: None when only white space is
// left, otherwise the token's bounds and whether it converts (into x). Entries as the matrices
// are written, [-]digits[.digits] with at most 15 digits, are converted right away: the digits
// make an integer below 2^53 and the point a power of ten of at most 1e15, both exact doubles,
// so one correctly rounded division gives the double strtod would.
// The character at end must be readable and be neither a digit nor '.' (a line's newline, or the
// terminating NUL of a std::string), so that the digit loops need not test for the end.
inline Entry nextEntry(const char *&p, const char *end, const char *&tokBegin, const char *&tokEnd, double &x) {
  static const double pow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  while (p != end && isWhite(*p)) p++;
  if (p == end) return Entry::None;
  tokBegin = p;
  const char *q = p;
  const bool neg = *q == '-';
  q += neg;
  // Wraps harmlessly past 19 digits: such a token is left to parseIntensity.
  unsigned long long mant = 0;
  const char *digits = q;
  while ((unsigned) (*q - '0') < 10) mant = mant * 10 + (unsigned) (*q++ - '0');
  long intDigits = q - digits, fracDigits = 0;
  if (*q == '.') {
    digits = ++q;
    while ((unsigned) (*q - '0') < 10) mant = mant * 10 + (unsigned) (*q++ - '0');
    fracDigits = q - digits;
  }
  const long nDigits = intDigits + fracDigits;
  if (nDigits > 0 && nDigits <= 15 && (q == end || isWhite(*q))) {
    double d = fracDigits ? (double) mant / pow10[fracDigits] : (double) mant;
    // d is +0 or positive: setting the sign bit negates it exactly, without a branch on a sign
    // that is as often '-' as not.
    uint64_t bits;
    memcpy(&bits, &d, sizeof d);
    bits |= (uint64_t) neg << 63;
    memcpy(&x, &bits, sizeof x);
    tokEnd = p = q;
    return Entry::Valid;
  }
  while (q != end && !isWhite(*q)) q++;
  tokEnd = p = q;
  // Through a temporary, so that x itself never has its address taken and stays in a register.
  double y;
  if (!parseIntensity(tokBegin, tokEnd, y)) return Entry::Invalid;
  x = y;
  return Entry::Valid;
}

// How far a matrix line converted: done entries, then (when done < N) the fault and its token.
enum class LineFault { Short, Invalid, OutOfBounds };
struct LineScan {
  uint64_t done;
  LineFault fault;
  const char *tokBegin, *tokEnd;
};

// A matrix is written with one number format throughout, such as "-0.123": once nextEntry has
// converted an entry of that shape, the entries after it are checked against the shape and
// converted from one 8-byte word, without a loop over their characters.
class EntryShape {
  // Shape [-]I digits[.F digits], at most 7 characters after the sign. Before learning one, the
  // point test fails for every word.
  uint64_t pointMask = ~0ULL, pointByte = 1, pointToZero = 0, digitBits = 0, belowPoint = ~0ULL;
  unsigned chars = 0, dropShift = 0;
  double divisor = 1;

  // Value of 8 decimal digits, one per byte, the first in the lowest byte.
  static uint64_t eightDigits(uint64_t v) {
    v = v * 10 + (v >> 8);
    return (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
  }

public:
  // Takes the shape of the converted token [tokBegin, tokEnd); keeps the old one if it has none.
  void learn(const char *tokBegin, const char *tokEnd);

  // Converts the token at p if it has the shape and is followed by white space; p then points
  // at that white space. Reads 8 bytes from p or p + 1, all of which must be readable.
  bool convert(const char *&p, double &x) const {
    static const double sign[2] = {1.0, -1.0};
    const unsigned neg = *p == '-';
    const char *const q = p + neg;
    uint64_t w;
    memcpy(&w, q, sizeof w);
    if ((w & pointMask) != pointByte) return false;
    // With the point made a '0', every character of the shape must be a digit: a byte below '0'
    // or above '9' gets its top bit set by one of the two sums (whose borrows and carries only
    // disturb the bytes after it).
    const uint64_t v = w ^ pointToZero;
    if (((v + 0x4646464646464646ULL) | (v - 0x3030303030303030ULL)) & digitBits) return false;
    if (!isWhite((char) (w >> (8 * chars)))) return false;
    uint64_t d = v - 0x3030303030303030ULL;
    d = (d & belowPoint) | ((d >> 8) & ~belowPoint); // closes the gap of the point
    // The digits make an integer below 10^7 and the divisor is a power of ten below 10^7: both
    // exact, so one correctly rounded division gives what nextEntry gives; so does the exact
    // negation.
    x = (double) eightDigits(d << dropShift) / divisor * sign[neg];
    p = q + chars;
    return true;
  }
};

// Converts the first N entries of a matrix line [pos, end) into vals, as N calls of nextEntry
// would, and stops at the first fault. With THETA the values must lie in [0, 1], and those equal
// to 0 or 1 are counted in ctrTheta01. On return pos is at most end: after the last entry
// converted, or at the faulty one's end. The line must be followed by 8 readable bytes, the
// first of them white space.
template <bool THETA>
LineScan convertLine(const char *&pos, const char *end, uint64_t N, double *vals, uint64_t &ctrTheta01,
                     EntryShape &shape) {
  const char *p = pos;
  for (uint64_t n = 0; n < N; n++) {
    const char *tokBegin = p, *tokEnd;
    double x;
    if (p < end && shape.convert(p, x))
      tokEnd = p++; // normally the one blank before the next entry
    else {
      if (p > end) p = end;
      const Entry entry = nextEntry(p, end, tokBegin, tokEnd, x);
      if (entry == Entry::None) {
        pos = end;
        return {n, LineFault::Short, nullptr, nullptr};
      }
      if (entry == Entry::Invalid) {
        pos = tokEnd;
        return {n, LineFault::Invalid, tokBegin, tokEnd};
      }
      shape.learn(tokBegin, tokEnd);
      p = tokEnd + (tokEnd < end);
    }
    // One test for the common case 0 < theta < 1; NaN (missing) also takes the rare branch.
    if (THETA && !(x > 0 && x < 1)) {
      if (x == 0 || x == 1)
        ctrTheta01++;
      else if (!std::isnan(x)) {
        pos = tokEnd;
        return {n, LineFault::OutOfBounds, tokBegin, tokEnd};
      }
    }
    vals[n] = x;
  }
  pos = p < end ? p : end;
  return {N, LineFault::Short, nullptr, nullptr};
}

#endif
