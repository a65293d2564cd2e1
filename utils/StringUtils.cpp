#include "StringUtils.hpp"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace StringUtils {

  int stoi(const std::string &s) {
    // Hand-rolled "%d": sscanf's behaviour on overflow is undefined, and an
    // out-of-range position must fail as loudly as an unparsable one.
    size_t i = 0;
    while (i < s.size() && isspace((unsigned char) s[i])) i++;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    bool ok = i < s.size() && isdigit((unsigned char) s[i]);
    long long val = 0;
    for (; ok && i < s.size() && isdigit((unsigned char) s[i]); i++) {
      val = val * 10 + (s[i] - '0');
      if (val > (long long) INT_MAX + 1) ok = false;
    }
    if (ok) {
      if (neg) val = -val;
      if (val < INT_MIN || val > INT_MAX) ok = false;
    }
    if (!ok) {
      std::cerr << "ERROR: Could not parse integer from string: " << s << std::endl;
      exit(1);
    }
    return (int) val;
  }

  double stod(const std::string &s) {
    double d;
    if (sscanf(s.c_str(), "%lf", &d) != 1) return NAN;
    return d;
  }

  std::string itos(int i) {
    std::ostringstream oss;
    oss << i;
    return oss.str();
  }

}
