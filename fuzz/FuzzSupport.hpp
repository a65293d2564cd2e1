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
#include "Writers.hpp"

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

  // Input "~" + kind + text: the text gzip-compressed in members (split at each '~'), then
  // damaged as users' files get damaged, so that the fuzzer reaches every damage path of the
  // gzip reader without having to build deflate data itself. Kind (byte - '0', modulo 7):
  // 0 none, 1 cut short (where: the same, divided by 7), 2 bad CRC, 3 bad length (both in the
  // last member), 4 garbage after the data, 5 an empty file, 6 not gzip (the text itself).
  inline bool wantsGzipDamage(const uint8_t *data, size_t size) { return size >= 2 && data[0] == '~'; }

  inline std::string gzipWithDamage(const uint8_t *data, size_t size) {
    const std::string text((const char *) data + 2, size - 2);
    std::vector<std::string> parts(1);
    for (char ch : text) {
      if (ch == '~') parts.emplace_back();
      else parts.back() += ch;
    }
    std::string z = writers::gzipMembers(parts, 1);
    const uint8_t k = (uint8_t) (data[1] - '0');
    switch (k % 7) {
    case 1: return z.substr(0, z.size() * ((k / 7) % 8 + 1) / 9);
    case 2: z[z.size() - 8] ^= 1; return z;
    case 3: z[z.size() - 4] ^= 1; return z;
    case 4: return z + text.substr(0, 3) + "\x1f";
    case 5: return "";
    case 6: return text;
    default: return z;
    }
  }

  // A text input is read through the gzip layer exactly when its name ends in ".gz": give
  // gzip bytes that name, so the fuzzer reaches both readers.
  inline std::string writeTextInput(const std::string &base, const uint8_t *data, size_t size) {
    if (wantsGzipDamage(data, size)) {
      std::string path = scratchFile(base + ".gz");
      const std::string z = gzipWithDamage(data, size);
      writeBytes(path, (const uint8_t *) z.data(), z.size());
      return path;
    }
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

}

#endif
