#ifndef FILEUTILS_HPP
#define FILEUTILS_HPP

#include <fstream>
#include <string>

#include <boost/iostreams/filtering_stream.hpp>

namespace FileUtils {

  // A name is gzip when it is longer than ".gz" and ends in ".gz"; content is never sniffed.
  bool isGzipName(const std::string &file);

  void requireReadable(const std::string &file);
  // Opens for appending, so it creates an empty file but never truncates one.
  void requireWriteable(const std::string &file);

  class AutoGzIfstream {
    boost::iostreams::filtering_istream boost_in;
    std::ifstream fin;

  public:
    static int lineCount(const std::string &file);

    void openOrExit(const std::string &file, std::ios_base::openmode mode = std::ios::in);
    void close();
    explicit operator bool() const { return !boost_in.fail(); }

    template <class T> AutoGzIfstream &operator>>(T &x) {
      boost_in >> x;
      return *this;
    }

    friend AutoGzIfstream &getline(AutoGzIfstream &in, std::string &s);
  };

  // One line without its newline; a carriage return before the newline is kept.
  AutoGzIfstream &getline(AutoGzIfstream &in, std::string &s);

  class AutoGzOfstream {
    boost::iostreams::filtering_ostream boost_out;
    std::ofstream fout;

  public:
    void openOrExit(const std::string &file, std::ios_base::openmode mode = std::ios::out);
    // Must be called before destruction: it finishes the gzip member.
    void close();

    template <class T> AutoGzOfstream &operator<<(const T &x) {
      boost_out << x;
      return *this;
    }
    AutoGzOfstream &operator<<(std::ostream &(*manip)(std::ostream &)) {
      boost_out << manip;
      return *this;
    }
  };

}

#endif
