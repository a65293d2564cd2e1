#ifndef TABLETEXT_HPP
#define TABLETEXT_HPP

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "PowersOfTen.hpp"

// Output table rows built in a string, with exactly the text a default-formatted ostream writes
// (the same as printf "%g" and "%d", nan/-nan/inf included) at a fraction of its cost.
namespace TableText {

  namespace detail {

    // a * 10^(5 - e), for e within -17..27.
    inline double scaled(double a, int e) {
      return e <= 5 ? a * EXACT_POW10[5 - e] : a / EXACT_POW10[e - 5];
    }

    // "%g" of a finite nonzero x from its six significant digits (100000..999999) and decimal
    // exponent: fixed for exponents -4..5, else d.ddddde+XX; trailing zeros dropped.
    inline void appendSixDigits(std::string &row, bool negative, uint32_t digits, int exp10) {
      char d[6];
      for (int i = 5; i >= 0; i--, digits /= 10) d[i] = (char) ('0' + digits % 10);
      int last = 5; // the last digit kept
      while (last > 0 && d[last] == '0') last--;
      char buf[24];
      char *p = buf;
      if (negative) *p++ = '-';
      if (exp10 >= -4 && exp10 < 6) {
        if (exp10 < 0) {
          *p++ = '0';
          *p++ = '.';
          for (int i = -1; i > exp10; i--) *p++ = '0';
          for (int i = 0; i <= last; i++) *p++ = d[i];
        } else {
          for (int i = 0; i <= exp10; i++) *p++ = d[i];
          if (last > exp10) {
            *p++ = '.';
            for (int i = exp10 + 1; i <= last; i++) *p++ = d[i];
          }
        }
      } else {
        *p++ = d[0];
        if (last > 0) {
          *p++ = '.';
          for (int i = 1; i <= last; i++) *p++ = d[i];
        }
        *p++ = 'e';
        *p++ = exp10 < 0 ? '-' : '+';
        const int e = exp10 < 0 ? -exp10 : exp10;
        if (e >= 100) *p++ = (char) ('0' + e / 100);
        *p++ = (char) ('0' + e / 10 % 10);
        *p++ = (char) ('0' + e % 10);
      }
      row.append(buf, p);
    }

    // The six digits of x by one exactly rounded scaling, where that settles them: the scaled
    // value is within 2^-33 of the true one, so unless it lies that close to a rounding boundary
    // its rounding is the true value's. False where it does not settle them (or x is out of range).
    inline bool appendQuick(std::string &row, double x) {
      const double a = std::fabs(x);
      if (!(a >= 1e-16 && a < 1e26)) return false; // zero, subnormal, huge, inf, NaN
      // The decimal exponent from the binary one: floor(b * log10(2)) is the exponent or one
      // less; the range keeps every candidate within the exact powers.
      const int b = std::ilogb(a);
      int e = (b * 78913) >> 18;
      double m = scaled(a, e);
      if (m >= 1e6) m = scaled(a, ++e);
      if (!(m >= 1e5 && m < 1e6)) return false;
      const double whole = (double) (uint32_t) m, frac = m - whole;
      if (std::fabs(frac - 0.5) < 1e-9) return false; // too near a tie to tell
      uint32_t digits = (uint32_t) whole + (frac > 0.5);
      if (digits == 1000000) {
        digits = 100000;
        e++;
      }
      appendSixDigits(row, x < 0, digits, e);
      return true;
    }

  }

  inline void appendDouble(std::string &row, double x) {
    if (detail::appendQuick(row, x)) return;
    char buf[32];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
    row.append(buf, r.ptr);
  }

  template <class Int> inline void appendInt(std::string &row, Int x) {
    char buf[24];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x);
    row.append(buf, r.ptr);
  }

}

#endif
