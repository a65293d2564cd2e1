/*
 * Starts a program as a child process, waits for it under a deadline, and hands back its console
 * text and how it ended. Output goes through files in a temporary directory of its own rather than
 * pipes, so a child that prints a lot can't block on a full pipe. The file helpers then turn that
 * output, and the tables a run leaves, into strings and lines to compare.
 */
#include "RunTool.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace testsupport {

  // mkdtemp overwrites the X's in place, hence the writable, NUL-terminated copy. An empty TMPDIR
  // counts as unset.
  TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/check_inputs_test.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == NULL) throw std::runtime_error("mkdtemp failed");
    dir = buf.data();
  }

  TempDir::~TempDir() {
    std::string cmd = "rm -rf '" + dir + "'";
    int rc = system(cmd.c_str());
    (void) rc;
  }

  RunResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                       int timeoutSeconds) {
    TempDir capture;
    std::string outPath = capture.file("stdout"), errPath = capture.file("stderr");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      int fdOut = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int fdErr = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
      // otherwise run or flush twice.
      if (fdOut < 0 || fdErr < 0 || dup2(fdOut, 1) < 0 || dup2(fdErr, 2) < 0) _exit(126);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(program.c_str()));
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(NULL);
      // No PATH search, and a relative program path resolves against cwd, since chdir came first.
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    RunResult res{"", "", -1, 0, false};
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (true) {
      // WNOHANG returns 0 while the child still runs, so the loop can check the deadline between
      // polls.
      pid_t r = waitpid(pid, &wstatus, WNOHANG);
      if (r == pid) break;
      if (r < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        // Reaps the killed child and fills wstatus, so a timeout normally also reports SIGKILL as
        // the signal.
        waitpid(pid, &wstatus, 0);
        res.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(wstatus)) res.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) res.signal = WTERMSIG(wstatus);
    res.out = readFile(outPath);
    res.err = readFile(errPath);
    return res;
  }

  // A file that can't be opened reads as an empty string, unlike readGz, which throws.
  std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream oss;
    oss << in.rdbuf();
    return oss.str();
  }

  std::string readGz(const std::string &path) {
    gzFile gz = gzopen(path.c_str(), "rb");
    if (gz == NULL) throw std::runtime_error("cannot open " + path);
    std::string out;
    char buf[65536];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, n);
    gzclose(gz);
    return out;
  }

  // A final newline adds no empty line: "a\n\nb\n" gives "a", "", "b".
  std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream iss(text);
    std::string line;
    while (std::getline(iss, line)) lines.push_back(line);
    return lines;
  }

  bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }

}
