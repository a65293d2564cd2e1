#include "BimText.hpp"

#include <cctype>
#include <cstdlib>

#include "Tokens.hpp"

namespace {

  // Column 3 in Morgans from centimorgans, as decimal text: the point moves two places, so
  // the result reads as the exact value over 100 (no binary rounding in between). Text that
  // is no plain number is left as it is, for check_inputs to judge.
  std::string centimorgansToMorgans(const std::string &cm) {
    size_t i = 0;
    std::string sign;
    if (i < cm.size() && (cm[i] == '-' || cm[i] == '+')) sign = cm[i++];
    size_t intStart = i;
    while (i < cm.size() && isdigit((unsigned char) cm[i])) i++;
    std::string intPart = cm.substr(intStart, i - intStart), fracPart;
    if (i < cm.size() && cm[i] == '.') {
      size_t fracStart = ++i;
      while (i < cm.size() && isdigit((unsigned char) cm[i])) i++;
      fracPart = cm.substr(fracStart, i - fracStart);
    }
    if (intPart.empty() && fracPart.empty()) return cm;
    if (i < cm.size()) {
      // Scientific notation: the exponent takes the division.
      if (cm[i] != 'e' && cm[i] != 'E') return cm;
      char *end = nullptr;
      long e = std::strtol(cm.c_str() + i + 1, &end, 10);
      if (end == cm.c_str() + i + 1 || *end != '\0' || e < -100000 || e > 100000) return cm;
      return cm.substr(0, i + 1) + std::to_string(e - 2);
    }
    if (intPart.size() < 3) intPart.insert(0, 3 - intPart.size(), '0');
    std::string morganInt = intPart.substr(0, intPart.size() - 2);
    size_t nonZero = morganInt.find_first_not_of('0');
    morganInt = nonZero == std::string::npos ? "0" : morganInt.substr(nonZero);
    return sign + morganInt + "." + intPart.substr(intPart.size() - 2) + fracPart;
  }

}

std::string splitter::withCentimorgansConverted(const std::string &line) {
  const char *p = line.data(), *end = p + line.size(), *tokBegin = p, *tokEnd = p;
  for (int k = 0; k < 3; k++)
    if (!nextToken(p, end, tokBegin, tokEnd)) return line;
  const size_t start = tokBegin - line.data(), length = tokEnd - tokBegin;
  return line.substr(0, start) + centimorgansToMorgans(line.substr(start, length)) + line.substr(start + length);
}
