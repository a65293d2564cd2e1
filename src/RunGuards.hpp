#ifndef RUNGUARDS_HPP
#define RUNGUARDS_HPP

#include <string>
#include <vector>

// What keeps a run from destroying its inputs, mixing two runs' tables or ending without a
// word: checks and handlers the driver sets up before the first check and reads at its end.

// Out of memory (a failed allocation) becomes the allocation hard stop, and any exception that
// would otherwise abort the process (a helper thread that cannot start, say) an "ERROR: " line
// with status 1, instead of the runtime's abort message and signal status.
void installRunGuards();

// Ends the run with status 1 when an output name is the same file as an input (device and
// inode, so through symbolic and hard links): writing it would destroy the input. Outputs that
// do not exist yet are fine.
void refuseOutputsThatAreInputs(const std::vector<std::string> &outputs, const std::vector<std::string> &inputs);

// Empties the tables of an earlier run under the same prefix, so that a run that stops early
// never leaves its tables beside an older run's.
void clearEarlierTables(const std::vector<std::string> &tables);

// True when everything printed on standard output reached it; otherwise says so on standard
// error. A console lost on a full device must not pass for a successful run.
bool consoleWritten();

#endif
