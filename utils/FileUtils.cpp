/*
 * Checks that files can be opened, reads and writes text through wrappers that choose gzip or
 * plain by file name, and pulls small pieces such as headers, ID pairs and numbers out of text.
 * The wrappers pair a standard stream with a custom buffer: openOrExit opens the buffer and then
 * resets the stream's state, so it has to come before any transfer. Reads and writes go through
 * the stream, while close acts on the buffer. Failures to open go to utilError with the file name,
 * except in plainSize, which returns zeros.
 */
#include "FileUtils.hpp"

#include <cstdlib>
#include <iostream>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "StringUtils.hpp"
#include "RunExit.hpp"

namespace FileUtils {

  bool isGzipName(const std::string &file) {
    // The length test runs first because length() - 3 would wrap around for a shorter name and
    // make compare throw. The match is case-sensitive, so "a.gz" passes and "a.GZ" counts as
    // plain.
    return file.length() >= 4 && file.compare(file.length() - 3, 3, ".gz") == 0;
  }

  void requireReadable(const std::string &file) {
    std::ifstream fin(file.c_str());
    // A directory opens like a file on Linux, then reads as nothing.
    struct stat st;
    if (fin.fail() || (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) utilError("Unable to open file: " + file);
    fin.close();
  }

  void requireWriteable(const std::string &file) {
    std::ofstream fout(file.c_str(), std::ios::out | std::ios::app);
    if (fout.fail()) utilError("Output file is not writeable: " + file);
    fout.close();
  }

  AutoGzIfstream &getline(AutoGzIfstream &in, std::string &s) {
    std::getline(in.in, s);
    return in;
  }

  // Reads in 1 MiB blocks, so memory use does not grow with the file. Only newline characters
  // count: "a\nb" gives lineEnds 1 and bytes 3, although lineCount returns 2 for the same text.
  PlainSize plainSize(const std::string &file) {
    PlainSize size;
    if (isGzipName(file)) return size;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return size;
    std::vector<char> buf(1 << 20);
    ssize_t got;
    while ((got = ::read(fd, buf.data(), buf.size())) > 0) {
      size.lineEnds += std::count(buf.data(), buf.data() + got, '\n');
      size.bytes += got;
    }
    ::close(fd);
    // The loop ends with got at 0 at the end of the file and below 0 on a read error; the error
    // case drops the partial counts, so a caller never sizes from half a file.
    return got < 0 ? PlainSize() : size;
  }

  int AutoGzIfstream::lineCount(const std::string &file) {
    AutoGzIfstream fin;
    fin.openOrExit(file, std::ios::in);
    std::string line;
    int ctr = 0;
    while (getline(fin, line)) ctr++;
    return ctr;
  }

  // A failure inside the stream buffer (the end of the run in the fuzz build is an exception)
  // must leave the stream, not be turned into a bad stream state.
  AutoGzIfstream::AutoGzIfstream() { in.exceptions(std::ios::badbit); }

  // The mode argument is ignored; the name alone decides how the data are read.
  void AutoGzIfstream::openOrExit(const std::string &file, std::ios_base::openmode) {
    if (!buf.open(file, isGzipName(file))) utilError("Unable to open file: " + file);
    // A stream that reached the end of an earlier file still carries its end and fail flags;
    // without this reset, reads from the new file would fail at once.
    in.clear();
  }

  void AutoGzIfstream::close() { buf.close(); }

  AutoGzOfstream::AutoGzOfstream() { out.exceptions(std::ios::badbit); }

  // Of the mode bits only app has an effect; it is passed on to the buffer as the append flag.
  void AutoGzOfstream::openOrExit(const std::string &file, std::ios_base::openmode mode) {
    if (!buf.open(file, isGzipName(file), (mode & std::ios::app) != 0)) utilError("Unable to open file: " + file);
    out.clear();
  }

  void AutoGzOfstream::openOrExit(const std::string &file, GzipLevel gzipLevel) {
    if (!buf.open(file, isGzipName(file), false, gzipLevel)) utilError("Unable to open file: " + file);
    out.clear();
  }

  void AutoGzOfstream::close() { buf.finish(); }

  void requireEmptyOrReadable(const std::string &file) {
    if (!file.empty()) requireReadable(file);
  }

  void requireEachEmptyOrReadable(const std::vector<std::string> &fileList) {
    for (const std::string &file : fileList) requireEmptyOrReadable(file);
  }

  void requireEmptyOrWriteable(const std::string &file) {
    if (!file.empty()) requireWriteable(file);
  }

  void openOrExit(std::ifstream &stream, const std::string &file, std::ios_base::openmode mode) {
    stream.open(file.c_str(), mode);
    if (stream.fail()) utilError("Unable to open file: " + file);
  }

  void openWritingOrExit(std::ofstream &stream, const std::string &file, std::ios_base::openmode mode) {
    stream.open(file.c_str(), mode);
    if (stream.fail()) utilError("Unable to open file for writing: " + file);
  }

  std::vector<std::string> parseHeader(const std::string &fileName, const std::string &delimiters) {
    AutoGzIfstream fin;
    fin.openOrExit(fileName, std::ios::in);
    std::string header;
    getline(fin, header);
    fin.close();
    return StringUtils::tokenizeMultipleDelimiters(header, delimiters);
  }

  int lookupColumnInd(const std::string &fileName, const std::string &delimiters, const std::string &columnName) {
    std::vector<std::string> headers = parseHeader(fileName, delimiters);
    int columnInd = -1;
    // The loop runs on after a match, so with headers "ID A A" a lookup of "A" gives 2.
    for (int i = 0; i < (int) headers.size(); i++)
      if (headers[i] == columnName) columnInd = i;
    if (columnInd == -1)
      std::cerr << "WARNING: Column " << columnName << " not found in headers of " << fileName << std::endl;
    return columnInd;
  }

  double readDoubleNanInf(std::istream &stream) {
    std::string word;
    double x;
    // The word is consumed even when it is not a number, so "NA" yields NaN and the next call
    // moves on to the next field. Only running out of words sets the stream's fail flag, which
    // tells the two NaN cases apart.
    if (!(stream >> word) || sscanf(word.c_str(), "%lf", &x) != 1) return NAN;
    return x;
  }

  std::vector<std::pair<std::string, std::string>> readFidIids(const std::string &file) {
    AutoGzIfstream fin;
    fin.openOrExit(file, std::ios::in);
    std::vector<std::pair<std::string, std::string>> fidIids;
    std::string FID, IID, rest;
    while (fin >> FID >> IID) {
      fidIids.push_back(std::make_pair(FID, IID));
      // Drops the remaining fields and the newline; otherwise the third field of a line would be
      // taken as the next FID.
      getline(fin, rest);
    }
    fin.close();
    return fidIids;
  }

  AutoGzIfstream &AutoGzIfstream::read(char *s, std::streamsize n) {
    in.read(s, n);
    return *this;
  }

  std::streamsize AutoGzIfstream::readBlock(char *s, std::streamsize n) {
    // Straight from the stream buffer: large blocks are inflated into s itself.
    if (!in.good()) return 0;
    const std::streamsize got = in.rdbuf()->sgetn(s, n);
    // sgetn bypasses the stream's own flags, so a short block sets them here as read would. With
    // 40 characters left and n = 100, this call returns 40 and the next returns 0 at the good()
    // test. Neither flag is in the exception mask, so nothing is thrown.
    if (got < n) in.setstate(std::ios::eofbit | std::ios::failbit);
    return got;
  }

  bool AutoGzIfstream::bad() const { return in.bad(); }

  int AutoGzIfstream::get() { return in.get(); }

  // The qualifier is needed because this member's name hides the free function.
  double AutoGzIfstream::readDoubleNanInf() { return FileUtils::readDoubleNanInf(in); }

  void AutoGzIfstream::clear() { in.clear(); }

  AutoGzIfstream &AutoGzIfstream::seekg(std::streamoff off, std::ios_base::seekdir way) {
    in.seekg(off, way);
    return *this;
  }

  // Format flags belong to the stream, not the file: opening another file clears only the error
  // state, so the change lasts.
  void AutoGzOfstream::unsetf(std::ios_base::fmtflags mask) { out.unsetf(mask); }

}
