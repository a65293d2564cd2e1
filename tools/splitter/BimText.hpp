#ifndef BIMTEXT_HPP
#define BIMTEXT_HPP

// The text of a .bim line as the splitter reads and rewrites it.

#include <string>

namespace splitter {

  // The line with column 3 (a word as check_inputs reads it) in Morgans from centimorgans, as decimal text (see BimText.cpp).
  std::string withCentimorgansConverted(const std::string &line);

}

#endif
