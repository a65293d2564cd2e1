#ifndef ERRORPOLICY_HPP
#define ERRORPOLICY_HPP

// How the run ends when an input is wrong: the two kinds of failure and their exit statuses.
// Readers that can fail on their own input report through these, or report to their check,
// which decides; nothing else prints an "ERROR: " line on standard output.

#include <string>

// The one way a check fails: "ERROR: " + msg on standard output, exit status 1.
[[noreturn]] void errorExit(const std::string &msg);
// A violated structural condition of the input: names the condition, exit status 2.
[[noreturn]] void hardStop(const std::string &condition, const std::string &context);

#endif
