#ifndef TABLETEXT_HPP
#define TABLETEXT_HPP

#include <charconv>
#include <string>

// Output table rows built in a string, with exactly the text a default-formatted ostream writes
// (the same as printf "%g" and "%d", nan/-nan/inf included) at a fraction of its cost.
namespace TableText {

  inline void appendDouble(std::string &row, double x) {
    char buf[32];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
    row.append(buf, r.ptr);
  }

  template <class Int> inline void appendInt(std::string &row, Int x) {
    char buf[24];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x);
    row.append(buf, r.ptr);
  }

}

#endif
