#ifndef ENDIAN_HPP
#define ENDIAN_HPP

#include <cstdint>

// Little-endian integers read from bytes in memory, the same on any machine. The one decoder for
// every binary reader (BGEN headers and blocks, the haplotype codes read four bytes at a time);
// compilers turn each into a single load on a little-endian machine.
namespace Endian {

  inline uint16_t le16(const unsigned char *b) { return (uint16_t) (b[0] | (b[1] << 8)); }

  inline uint32_t le32(const unsigned char *b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t) b[3] << 24);
  }

}

#endif
