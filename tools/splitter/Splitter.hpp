#ifndef SPLITTER_HPP
#define SPLITTER_HPP

// The genome-wide splitter behind split_genome, callable without ending the process in the
// fuzz build (where every early end becomes an exception).

#include <string>
#include <vector>

namespace splitter {

  // Runs split_genome on its arguments (those after the program name) and returns the exit
  // status of a run that completes (0). A failure prints its ERROR line and ends the run
  // through endRun(1); the outputs it had created are removed first, whether the run ends by
  // exit (a handler registered with atexit on the first call) or by an exception.
  int run(const std::vector<std::string> &args);

  // Removes the outputs the run under way has created so far; nothing before its outputs are
  // known or after it has succeeded. Async-signal-safe: only unlink() over a list built before
  // the first output is opened, for a handler of SIGINT and SIGTERM.
  void removeCreatedOutputs();

}

#endif
