#include "FileUtils.hpp"

#include <cstdlib>
#include <iostream>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

#include "StringUtils.hpp"
#include "RunExit.hpp"

#include <boost/iostreams/filter/gzip.hpp>

namespace FileUtils {

  // Buffers of the filtering chains' links and of the gzip filters (whose zlib settings stay the defaults).
  static const std::streamsize CHAIN_BUFFER_BYTES = 1 << 16;
  static const std::streamsize INFLATED_BUFFER_BYTES = 1 << 20;

  bool isGzipName(const std::string &file) {
    return file.length() >= 4 && file.compare(file.length() - 3, 3, ".gz") == 0;
  }

  void requireReadable(const std::string &file) {
    std::ifstream fin(file.c_str());
    // A directory opens like a file on Linux, then reads as nothing.
    struct stat st;
    if (fin.fail() || (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      std::cerr << "ERROR: Unable to open file: " << file << std::endl;
      endRun(1);
    }
    fin.close();
  }

  void requireWriteable(const std::string &file) {
    std::ofstream fout(file.c_str(), std::ios::out | std::ios::app);
    if (fout.fail()) {
      std::cerr << "ERROR: Output file is not writeable: " << file << std::endl;
      endRun(1);
    }
    fout.close();
  }

  AutoGzIfstream &getline(AutoGzIfstream &in, std::string &s) {
    std::getline(in.boost_in, s);
    return in;
  }

  int AutoGzIfstream::lineCount(const std::string &file) {
    AutoGzIfstream fin;
    fin.openOrExit(file, std::ios::in);
    std::string line;
    int ctr = 0;
    while (getline(fin, line)) ctr++;
    return ctr;
  }

  void AutoGzIfstream::openOrExit(const std::string &file, std::ios_base::openmode mode) {
    fin.open(file.c_str(), mode);
    if (fin.fail()) {
      std::cerr << "ERROR: Unable to open file: " << file << std::endl;
      endRun(1);
    }
    fileName = file;
    // The chain's default buffers (128 bytes for a filter) cost more than the inflating itself;
    // the filter's own buffer is a Boost default too: zlib's settings stay its defaults. The
    // inflated text lands in the chain buffer after the filter: a large one spares zlib most
    // of the copying into its window and the slow path at the end of every buffer.
    if (isGzipName(file))
      boost_in.push(boost::iostreams::gzip_decompressor(boost::iostreams::zlib::default_window_bits, CHAIN_BUFFER_BYTES),
                    INFLATED_BUFFER_BYTES);
    boost_in.push(fin, CHAIN_BUFFER_BYTES);
  }

  void AutoGzIfstream::close() {
    if (boost_in.bad()) {
      std::cerr << "ERROR: Unable to read file: " << fileName << std::endl;
      endRun(1);
    }
    fin.close();
    boost_in.reset();
  }

  void AutoGzOfstream::openOrExit(const std::string &file, std::ios_base::openmode mode) {
    fout.open(file.c_str(), mode);
    if (fout.fail()) {
      std::cerr << "ERROR: Unable to open file: " << file << std::endl;
      endRun(1);
    }
    // Default compression settings, larger buffer (which does not change the compressed bytes).
    if (isGzipName(file))
      boost_out.push(boost::iostreams::gzip_compressor(boost::iostreams::gzip_params(), CHAIN_BUFFER_BYTES),
                     CHAIN_BUFFER_BYTES);
    boost_out.push(fout, CHAIN_BUFFER_BYTES);
  }

  void AutoGzOfstream::close() {
    boost_out.reset();
    fout.close();
  }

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
    if (stream.fail()) {
      std::cerr << "ERROR: Unable to open file: " << file << std::endl;
      endRun(1);
    }
  }

  void openWritingOrExit(std::ofstream &stream, const std::string &file, std::ios_base::openmode mode) {
    stream.open(file.c_str(), mode);
    if (stream.fail()) {
      std::cerr << "ERROR: Unable to open file for writing: " << file << std::endl;
      endRun(1);
    }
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
    for (int i = 0; i < (int) headers.size(); i++)
      if (headers[i] == columnName) columnInd = i;
    if (columnInd == -1)
      std::cerr << "WARNING: Column " << columnName << " not found in headers of " << fileName << std::endl;
    return columnInd;
  }

  double readDoubleNanInf(std::istream &stream) {
    std::string word;
    double x;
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
      getline(fin, rest);
    }
    fin.close();
    return fidIids;
  }

  AutoGzIfstream &AutoGzIfstream::read(char *s, std::streamsize n) {
    boost_in.read(s, n);
    return *this;
  }

  std::streamsize AutoGzIfstream::readBlock(char *s, std::streamsize n) {
    // Only what the chain already holds is taken at a time: when refilling it fails (a damaged
    // gzip member), read() would drop everything it had copied in the same call, getline does not.
    std::streamsize got = 0;
    while (got < n) {
      const std::streamsize k = boost_in.readsome(s + got, n - got);
      if (k > 0) {
        got += k;
        continue;
      }
      if (boost_in.peek() == std::char_traits<char>::eof()) break; // refills; ends on end of data or an error
    }
    return got;
  }

  bool AutoGzIfstream::bad() const { return boost_in.bad(); }

  int AutoGzIfstream::get() { return boost_in.get(); }

  double AutoGzIfstream::readDoubleNanInf() { return FileUtils::readDoubleNanInf(boost_in); }

  void AutoGzIfstream::clear() { boost_in.clear(); }

  AutoGzIfstream &AutoGzIfstream::seekg(std::streamoff off, std::ios_base::seekdir way) {
    boost_in.seekg(off, way);
    // A refused seek is a failed operation, not a failed read: close() must not take it for one.
    if (boost_in.bad()) boost_in.clear((boost_in.rdstate() & ~std::ios::badbit) | std::ios::failbit);
    return *this;
  }

  void AutoGzOfstream::unsetf(std::ios_base::fmtflags mask) { boost_out.unsetf(mask); }

}
