#ifndef HELPERS_HPP
#define HELPERS_HPP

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

// The one way a check fails: "ERROR: " + msg on standard output, exit status 1.
[[noreturn]] void errorExit(const std::string &msg);
// A violated structural condition of the input: names the condition, exit status 2.
[[noreturn]] void hardStop(const std::string &condition, const std::string &context);

#endif
