#ifndef FUZZSUPPORT_HPP
#define FUZZSUPPORT_HPP

// Shared by the fuzz targets: a scratch directory, a quiet console, writing an input to
// disk, and running one check with the end of the run caught.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include <unistd.h>

#include "RunExit.hpp"
#include "Types.hpp"

namespace fuzzsupport {

  // Swallows the console: the checks print a section per input, which would only slow the
  // fuzzer down. CHECK_INPUTS_FUZZ_VERBOSE=1 keeps it, for replaying a single input.
  class NullBuf : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
  };

  inline void quietConsole() {
    static NullBuf nullBuf;
    if (getenv("CHECK_INPUTS_FUZZ_VERBOSE") != NULL) return;
    std::cout.rdbuf(&nullBuf);
    std::cerr.rdbuf(&nullBuf);
  }

  // One scratch directory per process (shared memory when there is one), removed at exit.
  inline const std::string &scratchDir() {
    static std::string dir = [] {
      const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
      std::string templ = std::string(base) + "/check_inputs_fuzz_XXXXXX";
      if (mkdtemp(&templ[0]) == NULL) {
        perror("mkdtemp");
        abort();
      }
      static std::string removeCmd = "rm -rf '" + templ + "'";
      atexit([] {
        if (system(removeCmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", removeCmd.c_str());
      });
      return templ;
    }();
    return dir;
  }

  inline std::string scratchFile(const std::string &name) { return scratchDir() + "/" + name; }

  inline void writeBytes(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == NULL || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
      perror(path.c_str());
      abort();
    }
  }

  inline bool looksGzip(const uint8_t *data, size_t size) { return size >= 2 && data[0] == 0x1f && data[1] == 0x8b; }

  // A text input is read through the gzip layer exactly when its name ends in ".gz": give
  // gzip bytes that name, so the fuzzer reaches both readers.
  inline std::string writeTextInput(const std::string &base, const uint8_t *data, size_t size) {
    std::string path = scratchFile(base + (looksGzip(data, size) ? ".gz" : ""));
    writeBytes(path, data, size);
    return path;
  }

  // Runs one check; a run that ends early (status 1 or 2) is an expected outcome.
  template <class F> int runCheck(F f) {
    try {
      f();
    } catch (const FuzzRunEnded &e) {
      if (e.status != 1 && e.status != 2) abort();
      return e.status;
    }
    return 0;
  }

  // Closes the BED handle whichever way the check ends.
  struct FileCloser {
    FILE *f = NULL;
    ~FileCloser() {
      if (f != NULL) fclose(f);
    }
  };

}

#endif
