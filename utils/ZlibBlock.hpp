#ifndef ZLIBBLOCK_HPP
#define ZLIBBLOCK_HPP

#include <cstddef>

struct libdeflate_decompressor;

// One-shot inflate of a zlib stream whose inflated size is known, as zlib's uncompress does it
// with that size as the capacity: success only if the stream is sound and gives exactly that
// many bytes. libdeflate does the work (about twice zlib's speed); where libdeflate refuses a
// stream, zlib is asked too, so that a refusal is always zlib's own. One object per thread.
class ZlibBlockInflater {
public:
  ZlibBlockInflater();
  ~ZlibBlockInflater();
  ZlibBlockInflater(const ZlibBlockInflater &) = delete;
  ZlibBlockInflater &operator=(const ZlibBlockInflater &) = delete;
  // Inflates in[0, n) into out[0, size); true on success with exactly size bytes.
  bool inflateExactly(const unsigned char *in, size_t n, unsigned char *out, size_t size);

private:
  libdeflate_decompressor *decompressor;
};

#endif
