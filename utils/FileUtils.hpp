#ifndef FILEUTILS_HPP
#define FILEUTILS_HPP

#include <cstdint>
#include <fstream>
#include <iostream>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "GzStreams.hpp"

namespace FileUtils {

  // A name is gzip when it is longer than ".gz" and ends in ".gz"; content is never sniffed.
  bool isGzipName(const std::string &file);

  void requireReadable(const std::string &file);
  // Opens for appending, so it creates an empty file but never truncates one.
  void requireWriteable(const std::string &file);

  // For optional files: an empty name means "not given" and is not checked.
  void requireEmptyOrReadable(const std::string &file);
  void requireEachEmptyOrReadable(const std::vector<std::string> &fileList);
  void requireEmptyOrWriteable(const std::string &file);

  void openOrExit(std::ifstream &stream, const std::string &file, std::ios_base::openmode mode = std::ios::in);
  void openWritingOrExit(std::ofstream &stream, const std::string &file,
                         std::ios_base::openmode mode = std::ios::out);

  // Fields of the first line (gzip-aware); an empty file gives no fields.
  std::vector<std::string> parseHeader(const std::string &fileName, const std::string &delimiters);
  // Index (from 0) of the last header field equal to columnName; -1 with a warning if none.
  int lookupColumnInd(const std::string &fileName, const std::string &delimiters, const std::string &columnName);

  // One word converted as "%lf" does, so nan/inf/infinity (any case, signed) are accepted and
  // text after the number is ignored. NaN when the word holds no number or no word is left.
  double readDoubleNanInf(std::istream &stream);

  // The number of line ends and of bytes in a plain (not gzip-named) file, for sizing what its
  // lines fill; zeros for a gzip name or a file it cannot read. Quiet: the real read reports any
  // fault where it meets it.
  struct PlainSize {
    uint64_t lineEnds = 0, bytes = 0;
  };
  PlainSize plainSize(const std::string &file);

  // (FID, IID) of each line; the rest of a line is ignored. The two IDs are taken as words,
  // which pass over line ends: a line with one word takes its IID from the start of the next
  // line (whose remainder is then skipped), and a single word on the last line is dropped.
  std::vector<std::pair<std::string, std::string>> readFidIids(const std::string &file);

  // Text input, inflated when the name is a gzip name. Damaged data end the run where the
  // reads reach them: "ERROR: Unable to read file: " + name + ": " + a short reason.
  class AutoGzIfstream {
    TextInBuf buf;
    std::istream in{&buf};

  public:
    AutoGzIfstream();
    static int lineCount(const std::string &file);

    void openOrExit(const std::string &file, std::ios_base::openmode mode = std::ios::in);
    void close();
    explicit operator bool() const { return !in.fail(); }

    AutoGzIfstream &read(char *s, std::streamsize n);
    // Reads up to n characters and returns how many it got: fewer only at the end of the data.
    std::streamsize readBlock(char *s, std::streamsize n);
    bool bad() const;
    // See TextInBuf::deferFailures: a damaged input ends the reads, not the run.
    void deferFailures() { buf.deferFailures(); }
    const std::string &deferredFailure() const { return buf.deferredFailure(); }
    void readAhead(size_t bytes) { buf.readAhead(bytes); }
    int get();
    double readDoubleNanInf();
    // Clears end-of-file and error flags so the stream tests true again.
    void clear();
    // The stream cannot seek, gzip or not: it then tests false. Nothing in the tool seeks a
    // text stream.
    AutoGzIfstream &seekg(std::streamoff off, std::ios_base::seekdir way);

    template <class T> AutoGzIfstream &operator>>(T &x) {
      in >> x;
      return *this;
    }

    friend AutoGzIfstream &getline(AutoGzIfstream &in, std::string &s);
  };

  // One line without its newline; a carriage return before the newline is kept.
  AutoGzIfstream &getline(AutoGzIfstream &in, std::string &s);

  // Text output, gzip-compressed when the name is a gzip name. Any failure to write or close
  // ends the run with "ERROR: Unable to write file: " + name.
  class AutoGzOfstream {
    TextOutBuf buf;
    std::ostream out{&buf};

  public:
    AutoGzOfstream();
    void openOrExit(const std::string &file, std::ios_base::openmode mode = std::ios::out);
    // The same, compressing a .gz file at the given level (Fast for large tables of our own).
    void openOrExit(const std::string &file, GzipLevel gzipLevel);
    // Writes the rest of the text and closes the file. A stream destroyed without close()
    // still leaves a whole file where it can.
    void close();
    void unsetf(std::ios_base::fmtflags mask);
    explicit operator bool() const { return !out.fail(); }

    template <class T> AutoGzOfstream &operator<<(const T &x) {
      out << x;
      return *this;
    }
    AutoGzOfstream &operator<<(std::ostream &(*manip)(std::ostream &)) {
      out << manip;
      return *this;
    }
  };

}

#endif
