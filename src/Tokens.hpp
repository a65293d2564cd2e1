#ifndef TOKENS_HPP
#define TOKENS_HPP

#include <cstddef>
#include <string>
#include <string_view>

// The one tokeniser of the checks: words separated by runs of white space, found in place
// without copying. Every line-oriented reader of src/ splits its lines with it, so that a tab, a
// vertical tab or a carriage return separates words the same way in every input.

// White space as a stream extraction sees it in the classic locale.
inline bool isWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Finds the next white-space separated token at or after p; false when only white space is left.
// On success p is just past the token.
inline bool nextToken(const char *&p, const char *end, const char *&tokBegin, const char *&tokEnd) {
  while (p != end && isWhite(*p)) p++;
  if (p == end) return false;
  tokBegin = p;
  while (p != end && !isWhite(*p)) p++;
  tokEnd = p;
  return true;
}

// Splits a line into words in place: the first maxWords go into words, and the count of all
// words is returned (it may exceed maxWords), so a reader can report how many a bad line has
// without copying any of them.
inline size_t splitWords(const std::string &line, std::string_view *words, size_t maxWords) {
  const char *p = line.data(), *end = p + line.size(), *tokBegin, *tokEnd;
  size_t n = 0;
  for (; nextToken(p, end, tokBegin, tokEnd); n++)
    if (n < maxWords) words[n] = std::string_view(tokBegin, tokEnd - tokBegin);
  return n;
}

#endif
