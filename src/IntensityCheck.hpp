#ifndef INTENSITYCHECK_HPP
#define INTENSITYCHECK_HPP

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

#endif
