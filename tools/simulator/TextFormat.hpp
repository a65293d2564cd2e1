#ifndef SIMULATOR_TEXT_FORMAT_HPP
#define SIMULATOR_TEXT_FORMAT_HPP

// Numbers and strings as the simulator's files and printed config spell them.

#include <cstdint>
#include <string>

namespace simulator {

  // Fixed-point text with three decimals, much faster than printf for the tens
  // of millions of matrix entries.
  void setFixed3(std::string &out, double x);
  // "%g": the truth file's values.
  std::string numberText(double value);
  // A probability as a BGEN 8-bit value, rounded and clamped.
  uint8_t probByte(double p);
  // A YAML string that survives any path: double-quoted, with its two escapes.
  std::string yamlQuoted(const std::string &text);

} // namespace simulator

#endif
