#ifndef STRINGUTILS_HPP
#define STRINGUTILS_HPP

#include <string>
#include <vector>

namespace StringUtils {

  // Leading integer as "%d" reads it; no integer (or one that does not fit an int)
  // ends the run with "ERROR: Could not parse integer from string: ".
  int stoi(const std::string &s);
  // Leading double as "%lf" reads it; NaN when the text holds no number.
  double stod(const std::string &s);
  std::string itos(int i);

  // "{:}": the range delimiter characters, and also the one order they may appear in.
  extern const std::string RANGE_DELIMS;

  // The characters of s that occur in c, in order, repeats kept.
  std::string findDelimiters(const std::string &s, const std::string &c);
  // Maximal runs of characters not in c; never an empty token.
  std::vector<std::string> tokenizeMultipleDelimiters(const std::string &s, const std::string &c);
  [[noreturn]] void rangeErrorExit(const std::string &str, const std::string &delims);
  // prefix{start:end}suffix -> prefix+i+suffix for i = start..end (at most 1000001 names;
  // end = start-1 gives none); a name without delimiters stands for itself.
  std::vector<std::string> expandRangeTemplate(const std::string &str);
  // Expansions concatenated in input order; no sorting, duplicates kept.
  std::vector<std::string> expandRangeTemplates(const std::vector<std::string> &rangeTemplates);
  // Chromosome number of a name in chromMin..chromX or X (= chromX), optionally after "chr".
  // Only exact names are accepted; anything else ends the run with a message on stderr.
  int bcfNameToChrom(const char *nameBuf, int chromMin, int chromX);

}

#endif
