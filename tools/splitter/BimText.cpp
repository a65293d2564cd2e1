#include "BimText.hpp"

#include <cctype>
#include <cstdlib>

namespace {

  // A token of a .bim line: fields are separated by blanks and tabs.
  bool isBlank(char c) { return c == ' ' || c == '\t'; }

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

std::pair<size_t, size_t> splitter::tokenSpan(const std::string &line, int k) {
  size_t i = 0;
  for (;;) {
    while (i < line.size() && isBlank(line[i])) i++;
    size_t start = i;
    while (i < line.size() && !isBlank(line[i])) i++;
    if (k-- == 0 || start == i) return {start, i - start};
  }
}

std::string splitter::withCentimorgansConverted(const std::string &line) {
  auto span = tokenSpan(line, 2);
  if (span.second == 0) return line;
  return line.substr(0, span.first) + centimorgansToMorgans(line.substr(span.first, span.second)) +
         line.substr(span.first + span.second);
}
