#ifndef TOKENS_HPP
#define TOKENS_HPP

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

#endif
