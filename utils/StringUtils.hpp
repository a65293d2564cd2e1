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

}

#endif
