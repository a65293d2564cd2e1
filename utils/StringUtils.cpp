#include "StringUtils.hpp"
#include "RunExit.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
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
    if (!ok) utilError("Could not parse integer from string: " + s);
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

namespace StringUtils {

  const std::string RANGE_DELIMS = "{:}";

  std::string findDelimiters(const std::string &s, const std::string &c) {
    std::string delims;
    for (char ch : s)
      if (c.find(ch) != std::string::npos) delims += ch;
    return delims;
  }

  std::vector<std::string> tokenizeMultipleDelimiters(const std::string &s, const std::string &c) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && c.find(s[i]) != std::string::npos) i++;
      std::string token;
      while (i < s.size() && c.find(s[i]) == std::string::npos) token += s[i++];
      if (!token.empty()) tokens.push_back(token);
    }
    return tokens;
  }

  void rangeErrorExit(const std::string &str, const std::string &delims) {
    utilError("Invalid delimiter sequence for specifying range: \n  Template string: " + str +
              "\n  Delimiter sequence found: " + delims + "\nRange in must have format {start:end} with no other " +
              RANGE_DELIMS + " chars");
  }

  std::vector<std::string> expandRangeTemplate(const std::string &str) {
    std::string delims = findDelimiters(str, RANGE_DELIMS);
    if (delims.empty()) return std::vector<std::string>(1, str);
    if (delims != RANGE_DELIMS) rangeErrorExit(str, delims);
    std::vector<std::string> tokens = tokenizeMultipleDelimiters(str, RANGE_DELIMS);
    // Exactly one of each delimiter, in order, so the colon has a brace on either side somewhere.
    size_t colon = str.find(':');
    if (str[colon - 1] == '{' || str[colon + 1] == '}') rangeErrorExit(str, delims);

    std::string prefix, suffix;
    size_t t = 0;
    if (str[0] != '{') prefix = tokens[t++];
    int start = StringUtils::stoi(tokens[t++]);
    int end = StringUtils::stoi(tokens[t++]);
    if (str.back() != '}') suffix = tokens.back();

    // 64-bit bounds: start + 1000000 or end + 1 may not fit an int.
    long long start64 = start, end64 = end;
    if (!(end64 + 1 >= start64 && end64 <= start64 + 1000000))
      utilError("Invalid range in template string: " + str + "\n  Start: " + std::to_string(start) +
                "\n  End: " + std::to_string(end));
    std::vector<std::string> names;
    names.reserve(end64 - start64 + 1);
    for (long long i = start64; i <= end64; i++) names.push_back(prefix + itos((int) i) + suffix);
    return names;
  }

  std::vector<std::string> expandRangeTemplates(const std::vector<std::string> &rangeTemplates) {
    std::vector<std::string> names;
    for (const std::string &rangeTemplate : rangeTemplates) {
      std::vector<std::string> expanded = expandRangeTemplate(rangeTemplate);
      names.insert(names.end(), expanded.begin(), expanded.end());
    }
    return names;
  }

  int bcfNameToChrom(const char *nameBuf, int chromMin, int chromX) {
    std::string name(nameBuf);
    // Lenient reading first (any case of "chr", x or X, text after the digits); it only
    // decides which message a bad name gets, acceptance is by the exact list below.
    size_t pos = 0;
    if (name.size() > 3 && tolower((unsigned char) name[0]) == 'c' && tolower((unsigned char) name[1]) == 'h' &&
        tolower((unsigned char) name[2]) == 'r')
      pos = 3;
    int chrom;
    if (name.size() == pos + 1 && toupper((unsigned char) name[pos]) == 'X')
      chrom = chromX;
    else {
      // The digits as "%d" reads them, saturated: a number too long for an int is out of range,
      // not undefined.
      bool ok = pos < name.size() && isdigit((unsigned char) name[pos]);
      long long num = 0;
      for (size_t i = pos; ok && i < name.size() && isdigit((unsigned char) name[i]); i++)
        num = std::min(num * 10 + (name[i] - '0'), (long long) INT_MAX + 1);
      if (!ok || num < chromMin || num > chromX)
        utilError("Invalid chromosome: " + name + "\n       Chromosome number must be between " +
                  std::to_string(chromMin) + " and --chromX (= " + std::to_string(chromX) + ")");
      chrom = (int) num;
    }

    // Allowed: the decimal texts of chromMin..chromX and "X", each bare or after "chr".
    std::string rest = name.compare(0, 3, "chr") == 0 ? name.substr(3) : name;
    bool accepted = rest == "X";
    if (!accepted && !rest.empty()) {
      errno = 0;
      char *endp;
      long long val = strtoll(rest.c_str(), &endp, 10);
      accepted = errno == 0 && std::to_string(val) == rest && val >= chromMin && val <= chromX;
    }
    if (!accepted) {
      std::cerr << chrom << std::endl;
      utilError("Invalid chromosome: " + name + "\n       Allowed names are 1, 2, ..., " + std::to_string(chromX) +
                ", X (optionally preceded by 'chr')");
    }
    return chrom;
  }

}
