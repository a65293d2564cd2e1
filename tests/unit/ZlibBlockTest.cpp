// The BGEN block inflater against zlib's uncompress, which defines the outcome: on sound blocks,
// on blocks with the wrong expected size, and on many damaged ones, both must agree on success
// and, when they succeed, on every byte.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "ZlibBlock.hpp"

namespace {

  typedef std::vector<unsigned char> Bytes;

  // Probability data as BGEN writes them: mostly certain calls, some uncertain.
  Bytes blockText(size_t samples, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b;
    for (size_t i = 0; i < samples; i++) {
      const unsigned r = rng() % 10;
      b.push_back(r < 6 ? 255 : r < 8 ? 0 : rng() % 256);
      b.push_back(r < 6 ? 0 : r < 8 ? 255 : rng() % 256);
    }
    return b;
  }

  Bytes zlibCompress(const Bytes &text, int level, int windowBits, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, text.size()) + 16);
    z.next_in = const_cast<unsigned char *>(text.data());
    z.avail_in = text.size();
    z.next_out = out.data();
    z.avail_out = out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }

  // zlib's verdict and bytes for a block expected to inflate to size bytes.
  bool zlibInflate(const Bytes &z, size_t size, Bytes &out) {
    out.assign(size + 1, 0);
    uLongf got = size;
    return uncompress(out.data(), &got, z.data(), z.size()) == Z_OK && got == size;
  }

  // Asserts the inflater agrees with zlib on z inflated to size bytes; returns zlib's verdict.
  bool agrees(ZlibBlockInflater &inflater, const Bytes &z, size_t size, const std::string &what) {
    Bytes want, got(size + 1, 0);
    const bool zOk = zlibInflate(z, size, want);
    const bool ok = inflater.inflateExactly(z.data(), z.size(), got.data(), size);
    EXPECT_EQ(ok, zOk) << what;
    if (ok && zOk) {
      EXPECT_TRUE(std::equal(want.begin(), want.begin() + size, got.begin())) << what;
    }
    return zOk;
  }

}

// Sound blocks of several levels, strategies and window sizes; then each with an expected size
// one off either way, with bytes after the stream, and cut short.
TEST(ZlibBlock, AgreesWithUncompressOnSoundAndMisSizedBlocks) {
  ZlibBlockInflater inflater;
  int n = 0;
  for (int level : {0, 1, 6, 9})
    for (int windowBits : {9, 15})
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
        const Bytes text = blockText(500 + 700 * n, n);
        const Bytes z = zlibCompress(text, level, windowBits, strategy);
        const std::string what = "case " + std::to_string(n++);
        EXPECT_TRUE(agrees(inflater, z, text.size(), what));
        EXPECT_FALSE(agrees(inflater, z, text.size() - 1, what + " size - 1"));
        EXPECT_FALSE(agrees(inflater, z, text.size() + 1, what + " size + 1"));
        Bytes tail = z;
        tail.insert(tail.end(), {1, 2, 3, 4, 5});
        agrees(inflater, tail, text.size(), what + " bytes after the stream");
        for (size_t cut : {(size_t) 0, (size_t) 1, (size_t) 2, z.size() / 2, z.size() - 4, z.size() - 1})
          EXPECT_FALSE(agrees(inflater, Bytes(z.begin(), z.begin() + cut), text.size(), what + " cut"));
      }
  // An empty block: zlib's own minimal stream.
  EXPECT_TRUE(agrees(inflater, zlibCompress(Bytes(), 6, 15, Z_DEFAULT_STRATEGY), 0, "empty"));
}

// Header fields changed with a valid header check (window size, preset dictionary, method),
// then random damage of every kind: bit flips, bytes set, runs zeroed, the checksum changed.
TEST(ZlibBlock, AgreesWithUncompressOnDamagedBlocks) {
  ZlibBlockInflater inflater;
  const Bytes text = blockText(3000, 7);
  const Bytes z = zlibCompress(text, 6, 15, Z_DEFAULT_STRATEGY);
  for (int cmf = 0; cmf < 256; cmf++)
    for (int fdict : {0, 0x20}) {
      Bytes h = z;
      h[0] = cmf;
      h[1] = (h[1] & 0xc0) | fdict;
      h[1] += 31 - (h[0] * 256 + h[1]) % 31;
      agrees(inflater, h, text.size(), "header " + std::to_string(cmf) + " " + std::to_string(fdict));
    }

  std::mt19937 rng(2024);
  int zlibAccepted = 0;
  for (int round = 0; round < 20000; round++) {
    Bytes d = z;
    const int edits = 1 + rng() % 3;
    for (int e = 0; e < edits; e++) {
      const size_t at = rng() % d.size();
      switch (rng() % 4) {
      case 0: d[at] ^= 1 << (rng() % 8); break;
      case 1: d[at] = rng(); break;
      case 2: std::fill(d.begin() + at, d.begin() + std::min(d.size(), at + 1 + rng() % 16), 0); break;
      case 3: d[d.size() - 1 - rng() % 4] ^= 1 << (rng() % 8); break;
      }
    }
    zlibAccepted += agrees(inflater, d, text.size(), "round " + std::to_string(round));
  }
  // Almost every damaged block is refused; a few flips fall where they change nothing.
  EXPECT_LT(zlibAccepted, 2000);
}
