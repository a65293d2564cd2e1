#include "RunGuards.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <new>
#include <tuple>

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

  // Which file a path leads to: an existing one by device and inode (through symbolic and
  // hard links), else the directory it would be created in, resolved, and its name.
  struct FileKey {
    bool exists;
    dev_t dev;
    ino_t ino;
    std::string created;
    bool operator<(const FileKey &o) const {
      return std::tie(exists, dev, ino, created) < std::tie(o.exists, o.dev, o.ino, o.created);
    }
    bool operator==(const FileKey &o) const { return !(*this < o) && !(o < *this); }
  };

  FileKey keyOf(std::string path) {
    struct stat st;
    if (statOf(path, st)) return {true, st.st_dev, st.st_ino, ""};
    // A link to nothing yet: opening it creates its target.
    for (int hops = 0; hops < 40; hops++) {
      char target[PATH_MAX];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      if (n <= 0 || n == (ssize_t) sizeof target) break;
      const size_t slash = path.rfind('/');
      path = target[0] == '/' || slash == std::string::npos ? std::string(target, n)
                                                              : path.substr(0, slash + 1) + std::string(target, n);
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char *real = realpath(dir.c_str(), nullptr);
    if (real == nullptr) return {false, 0, 0, path}; // no such directory: the open fails on its own
    std::string created = real;
    free(real);
    return {false, 0, 0, (created == "/" ? "" : created) + "/" + name};
  }

} // namespace

void installRunGuards() {
  std::set_new_handler(outOfMemory);
  std::set_terminate(uncaught);
}

void refuseOutputsThatAreInputs(const std::vector<std::string> &outputs, const std::vector<std::string> &inputs) {
  if (const std::optional<FileClash> clash = findFileClash(outputs, inputs, false))
    utilError("Output file is also an input: " + outputs[clash->output] + " is the same file as " +
              inputs[clash->other]);
}

std::optional<FileClash> findFileClash(const std::vector<std::string> &outputs, const std::vector<std::string> &inputs,
                                       bool outputsApart) {
  // An input that cannot be read fails when it is opened, with its own message.
  std::vector<std::pair<FileKey, size_t>> inputKeys;
  for (size_t i = 0; i < inputs.size(); i++) {
    struct stat st;
    if (statOf(inputs[i], st)) inputKeys.push_back({{true, st.st_dev, st.st_ino, ""}, i});
  }
  std::map<FileKey, size_t> outputOf;
  for (size_t o = 0; o < outputs.size(); o++) {
    const FileKey key = keyOf(outputs[o]);
    if (key.exists)
      for (const auto &in : inputKeys)
        if (key == in.first) return FileClash{o, true, in.second};
    if (!outputsApart) continue;
    const auto seen = outputOf.emplace(key, o);
    if (!seen.second) return FileClash{o, false, seen.first->second};
  }
  return std::nullopt;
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
