#ifndef MATRIXTEXT_HPP
#define MATRIXTEXT_HPP

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "FileUtils.hpp"
#include "PowersOfTen.hpp"
#include "Tokens.hpp"

// The text of the LRR and theta matrices: the line reader, the number scanner and every path
// that converts an entry. The interface the check uses is MatrixReader ("convert this line into
// these values, or tell me the first fault"); the pieces below it are exposed for the unit
// tests, which hold every fast path to the exact result of "%lf".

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
    double d = fracDigits ? (double) mant / EXACT_POW10[fracDigits] : (double) mant;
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
#ifdef __SSE2__
  // The same tests for two entries in one 16-byte register: one bit per byte of each 8-byte half,
  // which must show a digit, the point or white space where the shape has them. Never met before
  // a shape is learnt.
  uint32_t pairDigits = 0, pairPoint = 0, pairAfter = 0, pairNeed = ~0u;
#endif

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

#ifdef __SSE2__
  // convert for two entries at once, the second right after the one blank that follows the
  // first, both before end; their values go to out[0] and out[1] and p to the blank after the
  // second. Reads 8 bytes from each entry's first digit: those after end must be readable.
  bool convertPair(const char *&p, const char *end, double *out) const {
    const unsigned neg0 = *p == '-';
    const char *const q0 = p + neg0;
    const char *const p1 = q0 + chars + 1;
    if (p1 >= end) return false;
    const unsigned neg1 = *p1 == '-';
    const char *const q1 = p1 + neg1;
    uint64_t w0, w1;
    memcpy(&w0, q0, sizeof w0);
    memcpy(&w1, q1, sizeof w1);
    const __m128i v = _mm_set_epi64x((long long) w1, (long long) w0);
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const unsigned digit = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d));
    const unsigned point = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
    const __m128i ctl = _mm_sub_epi8(v, _mm_set1_epi8('\t')); // '\t' to '\r' become 0 to 4
    const __m128i white = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(ctl, _mm_set1_epi8(4)), ctl),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    if (((digit & pairDigits) | (point & pairPoint) | (_mm_movemask_epi8(white) & pairAfter)) != pairNeed) return false;
    // As in convert, in each half: close the point's gap and move the digits to the top.
    const __m128i below = _mm_set1_epi64x((long long) belowPoint);
    __m128i x = _mm_or_si128(_mm_and_si128(d, below), _mm_andnot_si128(below, _mm_srli_epi64(d, 8)));
    x = _mm_sll_epi64(x, _mm_cvtsi32_si128((int) dropShift));
    // Digit pairs in 16-bit words, groups of four in 32-bit words, all eight in each half.
    x = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(x, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)), _mm_srli_epi16(x, 8));
    x = _mm_madd_epi16(x, _mm_set1_epi32(100 | (1 << 16)));
    x = _mm_add_epi64(_mm_mul_epu32(x, _mm_set1_epi64x(10000)), _mm_srli_epi64(x, 32));
    // Below 10^7: the low 32 bits of each half hold it; the same exact division and negation.
    const __m128d y =
        _mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 1, 2, 0))), _mm_set1_pd(divisor));
    alignas(16) static const uint64_t signs[4][2] = {{0, 0}, {1ULL << 63, 0}, {0, 1ULL << 63}, {1ULL << 63, 1ULL << 63}};
    _mm_storeu_pd(out, _mm_xor_pd(y, _mm_load_pd((const double *) signs[neg0 | neg1 << 1])));
    p = q1 + chars;
    return true;
  }
#endif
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
#ifdef __SSE2__
    if (n + 2 <= N && p < end) {
      const char *const pairBegin = p;
      if (shape.convertPair(p, end, vals + n)) {
        // Theta values on the edge of [0, 1], or out of it, are left to the single path.
        if (!THETA || (vals[n] > 0 && vals[n] < 1 && vals[n + 1] > 0 && vals[n + 1] < 1)) {
          p++;
          n++;
          continue;
        }
        p = pairBegin;
      }
    }
#endif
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

// What MatrixLines::next found.
enum class LineRead { Line, End, Failed };

// The lines of a matrix, read in large blocks and handed out in place: no copy and no
// allocation per line. They are the lines getline gives: the last may lack its newline. A read
// that meets damage ends them with Failed at the line it was reading for; the message waits in
// the stream (deferredFailure), so that a pass that reads ahead reports it in its place.
//
// The lines of a batch (from startBatch on) stay in the buffer, at the same offsets from base(),
// until the next batch starts, so that several threads can convert them at once. Every read
// asks the stream for the same number of bytes, whatever the batch: the line at which damage is
// met does not depend on how many lines a batch holds.
class MatrixLines {
  FileUtils::AutoGzIfstream &in;
  // After the data: one byte for a newline, then bytes convertLine may read past a line.
  static const size_t SLACK = 1 + 8;
  size_t chunk;
  std::vector<char> buf;
  size_t keep = 0;              // the batch's first byte; the bytes before it may go
  size_t begin = 0, filled = 0; // unread bytes: buf[begin, filled)
  bool ended = false, failed = false;

  void refill();

public:
  // The current line, from base(): [lineBegin, lineEnd), lineEnd at its newline or the end.
  size_t lineBegin = 0, lineEnd = 0;

  // chunkBytes: asked of the stream at each read (a few rows of the matrix).
  MatrixLines(FileUtils::AutoGzIfstream &stream, size_t chunkBytes);
  void startBatch() { keep = begin; }
  const char *base() const { return buf.data() + keep; }
  LineRead next();
  // True when something other than white space follows the lines read so far; a read failure
  // here ends the run at once.
  bool moreWords();
  // About the bytes of a row of N entries as the matrices are written ("-0.123" and a blank).
  static uint64_t rowBytesFor(uint64_t N) { return 8 * N; }
  // The bytes each read asks for, for rows of N entries: a row, at least 128 KiB.
  static size_t chunkFor(uint64_t N);
};

// The faults of one line of a matrix after convertLine: whether it holds more than N entries.
inline bool lineHasMore(const char *pos, const char *end) {
  const char *tokBegin, *tokEnd;
  return nextToken(pos, end, tokBegin, tokEnd);
}

#endif
