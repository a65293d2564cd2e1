/*
 * Gives short global names to a 64-bit and a byte-sized unsigned type.
 */
#ifndef TYPES_HPP
#define TYPES_HPP

#include <cstdint>

typedef std::uint64_t uint64;
typedef unsigned char uchar;

#endif
