/*
 * Formats numbers and strings for output, each function on its own with no shared state.
 */
#include "TextFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace simulator {

  // Digits are written backwards from the buffer's end: -0.05 becomes -50, then 050, the point, 0
  // and the sign, giving -0.050. The sign is that of the rounded value, so -0.0004 gives 0.000.
  void setFixed3(std::string &out, double x) {
    long long v = std::llround(x * 1000.0);
    char buf[32];
    char *p = buf + sizeof buf;
    bool neg = v < 0;
    unsigned long long u = neg ? -(unsigned long long) v : v;
    for (int d = 0; d < 3; d++) {
      *--p = (char) ('0' + u % 10);
      u /= 10;
    }
    *--p = '.';
    do {
      *--p = (char) ('0' + u % 10);
      u /= 10;
    } while (u);
    if (neg) *--p = '-';
    out.assign(p, buf + sizeof buf - p);
  }

  std::string numberText(double value) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", value);
    return buf;
  }

  uint8_t probByte(double p) {
    // Clamped before the cast: 1.2 gives 306, which would wrap to 50 in a byte.
    long v = std::lround(p * 255.0);
    return (uint8_t) std::min(255L, std::max(0L, v));
  }

  std::string yamlQuoted(const std::string &text) {
    std::string q = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + "\"";
  }

} // namespace simulator
