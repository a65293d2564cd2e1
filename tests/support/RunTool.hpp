#ifndef RUNTOOL_HPP
#define RUNTOOL_HPP

#include <string>
#include <vector>

namespace testsupport {

  // A fresh directory under $TMPDIR, removed with its content on destruction.
  class TempDir {
    std::string dir;

  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return dir; }
    std::string file(const std::string &name) const { return dir + "/" + name; }
  };

  struct RunResult {
    std::string out, err;
    int status;   // exit status, or -1 when the process did not exit normally
    int signal;   // terminating signal, 0 if none
    bool timedOut;
  };

  // Runs a program with the given arguments in cwd, capturing both output streams.
  RunResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                       int timeoutSeconds = 120);

  std::string readFile(const std::string &path);
  // The decompressed content of a gzip file (all members), or the raw bytes of any other file.
  std::string readGz(const std::string &path);
  std::vector<std::string> splitLines(const std::string &text);
  bool fileExists(const std::string &path);

}

#endif
