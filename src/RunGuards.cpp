#include "RunGuards.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "RunExit.hpp"

namespace {

  // No allocation here: the handler runs because memory ran out. Same wording and status as the
  // other allocation hard stops.
  void outOfMemory() {
    std::cout.flush();
    static const char msg[] = "ERROR: required condition failed: memory allocation (out of memory)\n";
    fflush(stdout);
    if (write(STDOUT_FILENO, msg, sizeof msg - 1) < 0) {
      // Nothing left to tell it on.
    }
    _exit(2);
  }

  // Whatever escapes (std::system_error from a thread start, bad_alloc thrown past the handler)
  // ends the run like any other error instead of std::terminate's abort.
  void uncaught() {
    const char *what = "unknown failure";
    try {
      if (std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
    } catch (const std::bad_alloc &) {
      outOfMemory();
    } catch (const std::exception &e) {
      what = e.what();
    } catch (...) {
    }
    std::cout.flush();
    fflush(stdout);
    fprintf(stderr, "ERROR: Unable to continue the run: %s\n", what);
    fflush(stderr);
    _exit(1);
  }

  bool statOf(const std::string &file, struct stat &st) { return stat(file.c_str(), &st) == 0; }

} // namespace

void installRunGuards() {
  std::set_new_handler(outOfMemory);
  std::set_terminate(uncaught);
}

void refuseOutputsThatAreInputs(const std::vector<std::string> &outputs, const std::vector<std::string> &inputs) {
  std::vector<struct stat> inputStats(inputs.size());
  std::vector<bool> known(inputs.size());
  for (size_t i = 0; i < inputs.size(); i++) known[i] = statOf(inputs[i], inputStats[i]);
  for (const std::string &out : outputs) {
    struct stat st;
    if (!statOf(out, st)) continue;
    for (size_t i = 0; i < inputs.size(); i++)
      if (known[i] && st.st_dev == inputStats[i].st_dev && st.st_ino == inputStats[i].st_ino)
        utilError("Output file is also an input: " + out + " is the same file as " + inputs[i]);
  }
}

void clearEarlierTables(const std::vector<std::string> &tables) {
  for (const std::string &file : tables) {
    struct stat st;
    // Emptied rather than removed, so a table that is a link to another disk stays one; only
    // regular files: a table sent to /dev/null stays sent there.
    if (!statOf(file, st) || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
    if (truncate(file.c_str(), 0) != 0)
      utilError("Unable to empty the earlier run's table " + file + ": " + strerror(errno));
  }
}

bool consoleWritten() {
  std::cout.flush();
  const bool ok = std::cout.good() && fflush(stdout) == 0 && !ferror(stdout);
  if (!ok) std::cerr << "ERROR: Unable to write to standard output: the console output is incomplete" << std::endl;
  return ok;
}
