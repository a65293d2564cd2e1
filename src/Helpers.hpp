#ifndef HELPERS_HPP
#define HELPERS_HPP

// The tool's own small helpers: splitting a line into words, the key by which samples are
// matched across files, and two numeric one-liners. The error policy is ErrorPolicy's.

#include <string>
#include <string_view>
#include <vector>

// Words of a line split at runs of white space; a trailing carriage return is dropped.
std::vector<std::string> tokenize(const std::string &line);
// Key by which samples are matched across files; the tab cannot occur inside a token.
std::string makeIDpair(const std::string &ID_1, const std::string &ID_2);
// The same into a buffer that a reader reuses line after line.
void makeIDpair(std::string &IDpair, std::string_view ID_1, std::string_view ID_2);
// Both bounds included; false for NaN.
inline bool inRange(double x, double lo, double hi) { return lo <= x && x <= hi; }
inline double sq(double x) { return x * x; }

#endif
