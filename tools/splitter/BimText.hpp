#ifndef BIMTEXT_HPP
#define BIMTEXT_HPP

// The text of a .bim line as the splitter reads and rewrites it.

#include <cstddef>
#include <string>
#include <utility>

namespace splitter {

  // Start and length of the k-th token (0-based; fields are separated by blanks and tabs);
  // length 0 when the line has fewer.
  std::pair<size_t, size_t> tokenSpan(const std::string &line, int k);

  // The line with column 3 in Morgans from centimorgans, as decimal text (see BimText.cpp).
  std::string withCentimorgansConverted(const std::string &line);

}

#endif
