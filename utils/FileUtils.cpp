#include "FileUtils.hpp"

#include <cstdlib>
#include <iostream>

#include <boost/iostreams/filter/gzip.hpp>

namespace FileUtils {

  bool isGzipName(const std::string &file) {
    return file.length() >= 4 && file.compare(file.length() - 3, 3, ".gz") == 0;
  }

  void requireReadable(const std::string &file) {
    std::ifstream fin(file.c_str());
    if (fin.fail()) {
      std::cerr << "ERROR: Unable to open file: " << file << std::endl;
      exit(1);
    }
    fin.close();
  }

  void requireWriteable(const std::string &file) {
    std::ofstream fout(file.c_str(), std::ios::out | std::ios::app);
    if (fout.fail()) {
      std::cerr << "ERROR: Output file is not writeable: " << file << std::endl;
      exit(1);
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
      exit(1);
    }
    if (isGzipName(file)) boost_in.push(boost::iostreams::gzip_decompressor());
    boost_in.push(fin);
  }

  void AutoGzIfstream::close() {
    fin.close();
    boost_in.reset();
  }

  void AutoGzOfstream::openOrExit(const std::string &file, std::ios_base::openmode mode) {
    fout.open(file.c_str(), mode);
    if (fout.fail()) {
      std::cerr << "ERROR: Unable to open file: " << file << std::endl;
      exit(1);
    }
    if (isGzipName(file)) boost_out.push(boost::iostreams::gzip_compressor());
    boost_out.push(fout);
  }

  void AutoGzOfstream::close() {
    boost_out.reset();
    fout.close();
  }

}
