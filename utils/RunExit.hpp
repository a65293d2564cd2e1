#ifndef RUNEXIT_HPP
#define RUNEXIT_HPP

// Every early end of the run goes through endRun, so the fuzz build can turn it into an
// exception that its harness catches and one process can try millions of inputs.
[[noreturn]] void endRun(int status);

#ifdef CHECK_INPUTS_FUZZ
// Thrown by endRun in the fuzz build only; nothing but the fuzz harness catches it.
struct FuzzRunEnded {
  int status;
};
#endif

#endif
