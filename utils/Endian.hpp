#ifndef ENDIAN_HPP
#define ENDIAN_HPP

#include <cstdint>

// Little-endian integers read from bytes in memory and stored into them, the same on any
// machine. The one decoder for every binary reader (BGEN headers and blocks, gzip headers and
// trailers, the haplotype codes read four bytes at a time) and the one encoder for the format
// writers; compilers turn each into a single load or store on a little-endian machine.
namespace Endian {

  inline uint16_t le16(const unsigned char *b) { return (uint16_t) (b[0] | (b[1] << 8)); }

  inline uint32_t le32(const unsigned char *b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t) b[3] << 24);
  }

  inline void storeLe16(unsigned char *b, uint16_t v) {
    b[0] = (unsigned char) v;
    b[1] = (unsigned char) (v >> 8);
  }

  inline void storeLe32(unsigned char *b, uint32_t v) {
    storeLe16(b, (uint16_t) v);
    storeLe16(b + 2, (uint16_t) (v >> 16));
  }

}

#endif
