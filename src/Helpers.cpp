/*
 * Cuts lines into words and joins two IDs with a tab; both joining forms build the same key.
 */
#include "Helpers.hpp"
#include "Tokens.hpp"

std::vector<std::string> tokenize(const std::string &line) {
  std::vector<std::string> tokens;
  const char *p = line.data(), *end = p + line.size(), *tokBegin, *tokEnd;
  while (nextToken(p, end, tokBegin, tokEnd)) tokens.emplace_back(tokBegin, tokEnd);
  return tokens;
}

std::string makeIDpair(const std::string &ID_1, const std::string &ID_2) { return ID_1 + "\t" + ID_2; }

void makeIDpair(std::string &IDpair, std::string_view ID_1, std::string_view ID_2) {
  // The IDs must not view IDpair, which is overwritten first.
  IDpair.assign(ID_1.data(), ID_1.size()).append(1, '\t').append(ID_2.data(), ID_2.size());
}
