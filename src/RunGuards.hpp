#ifndef RUNGUARDS_HPP
#define RUNGUARDS_HPP

#include <cstddef>
#include <optional>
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

// The first output, in order, that is the same file as an input (an existing file, by device and
// inode) or, with outputsApart, as an earlier output: a path that does not exist yet counts as
// the file it would create (its directory resolved, a link to nothing followed), so two names
// for one new file meet too. For a tool that words the refusal itself.
struct FileClash {
  size_t output;
  bool withInput; // other is an index into the inputs, else into the earlier outputs
  size_t other;
};
std::optional<FileClash> findFileClash(const std::vector<std::string> &outputs, const std::vector<std::string> &inputs,
                                       bool outputsApart);

// Empties the tables of an earlier run under the same prefix, so that a run that stops early
// never leaves its tables beside an older run's.
void clearEarlierTables(const std::vector<std::string> &tables);

// True when everything printed on standard output reached it; otherwise says so on standard
// error. A console lost on a full device must not pass for a successful run.
bool consoleWritten();

#endif
