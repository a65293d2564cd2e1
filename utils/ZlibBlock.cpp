#include "ZlibBlock.hpp"

#include <climits>
#include <new>

#include <libdeflate.h>
#include <zlib.h>

ZlibBlockInflater::ZlibBlockInflater() : decompressor(libdeflate_alloc_decompressor()) {
  if (decompressor == nullptr) throw std::bad_alloc();
}

ZlibBlockInflater::~ZlibBlockInflater() { libdeflate_free_decompressor(decompressor); }

bool ZlibBlockInflater::inflateExactly(const unsigned char *in, size_t n, unsigned char *out, size_t size) {
  // A null size pointer asks libdeflate for exactly size bytes: fewer or more is a failure.
  if (libdeflate_zlib_decompress(decompressor, in, n, out, size, nullptr) == LIBDEFLATE_SUCCESS) return true;
  // Damage is rare: the answer on it is zlib's, whatever libdeflate thinks of it.
  if (n > ULONG_MAX || size > ULONG_MAX) return false;
  uLongf got = size;
  return uncompress(out, &got, in, n) == Z_OK && got == size;
}
