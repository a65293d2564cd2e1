#ifndef EXACTTEXT_HPP
#define EXACTTEXT_HPP

#include <string>

// A death-test pattern that matches exactly `text`: regex metacharacters in
// messages (braces, dots, parentheses, plus signs) are escaped.
inline std::string exactly(const std::string &text) {
  std::string pattern = "^";
  for (char ch : text) {
    if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
    pattern += ch;
  }
  return pattern + "$";
}

#endif
