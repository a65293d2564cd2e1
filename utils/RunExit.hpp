#ifndef RUNEXIT_HPP
#define RUNEXIT_HPP

#include <string>

// Every early end of the run goes through endRun, so the fuzz build can turn it into an
// exception that its harness catches and one process can try millions of inputs.
[[noreturn]] void endRun(int status);
// The same, with the message that ends it (without "ERROR: "), for the end hook.
[[noreturn]] void endRunWith(int status, const std::string &message);

// Called by every early end just before the process exits (the run record of check_inputs is
// written this way); none by default.
using EarlyEndHook = void (*)(int status, const std::string &message);
void setEarlyEndHook(EarlyEndHook hook);

// The one way a utility fails: "ERROR: " + message on standard error, flushed, status 1. A
// message of several lines holds its line breaks; the last line's is added here.
[[noreturn]] void utilError(const std::string &message);

#ifdef CHECK_INPUTS_FUZZ
// Thrown by endRun in the fuzz build only; nothing but the fuzz harness catches it.
struct FuzzRunEnded {
  int status;
};
#endif

#endif
