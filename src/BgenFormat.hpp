#ifndef BGENFORMAT_HPP
#define BGENFORMAT_HPP

// The BGEN v1.2 file as the check reads it, one step per function: the header, then for each
// variant block its identifying data, its genotype block read and uncompressed, and the layout-2
// data parsed up to the 8-bit probabilities. Each step's failure names the file and the block,
// and is thrown as a ReadFailure: nothing here ends the run, or knows what the check does with a
// variant.

#include <cstdint>
#include <cstdio>
#include <string>

#include "Types.hpp"

class ZlibBlockInflater;

// A failure met in reading the file, thrown where it is met. The check decides how the run ends
// once it reaches that place (a block read ahead may fail before the check gets to it).
struct ReadFailure {
  // An error: its message. A hard stop: the violated condition and where it was met.
  std::string errorMessage;
  std::string hardStopCondition, hardStopContext;

  static ReadFailure asError(const std::string &message) { return ReadFailure{message, "", ""}; }
  static ReadFailure asHardStop(const std::string &condition, const std::string &context) {
    return ReadFailure{"", condition, context};
  }
  bool isHardStop() const { return !hardStopCondition.empty(); }
};

// A buffer that is allocated once and only ever grows; failure to allocate is a hard stop.
struct GrowBuf {
  uchar *p = nullptr;
  uint64 cap = 0;
  GrowBuf() = default;
  GrowBuf(const GrowBuf &) = delete;
  GrowBuf &operator=(const GrowBuf &) = delete;
  ~GrowBuf();
  // Old content is not kept. name: the buffer's name in the hard stop.
  void reserve(uint64 bytes, const char *name, const std::string &file);
};

// Sequential reader that tracks its own position, so every length read from the file is
// checked against what remains before anything is allocated, read or skipped.
class BgenReader {
public:
  const std::string file;
  uint64 block = 0, Mbgen = 0; // 1-based block being read, 0 in the header

  explicit BgenReader(const std::string &bgenFile);
  ~BgenReader() { close(); }
  BgenReader(const BgenReader &) = delete;
  BgenReader &operator=(const BgenReader &) = delete;
  void close();

  uint64 remaining() const { return size - pos; }
  std::string where() const;
  [[noreturn]] void fail(const std::string &what) const;
  [[noreturn]] void truncated(const char *field) const;

  void read(void *dst, uint64 bytes, const char *field);
  void skip(uint64 bytes, const char *field);
  void seekTo(uint64 target, const char *field);
  uint32_t read32(const char *field);
  uint16_t read16(const char *field);

private:
  FILE *fin = nullptr;
  char *ioBuf = nullptr;
  uint64 size = 0, pos = 0;
};

// The header fields the check uses.
struct BgenHeader {
  uint32_t offset = 0, headerLength = 0, Mbgen = 0, Nbgen = 0, flags = 0;
};

// Reads and checks the header against the .sample file's Nimputed samples, and moves to the
// first variant block.
BgenHeader readHeader(BgenReader &rd, uint64 Nimputed);

// One variant block's identifying data and the lengths of its genotype block. The buffers are
// allocated once and grow with the longest allele.
struct VariantBlock {
  GrowBuf chr, A1, A2;
  int32_t pos = 0;
  uint32_t C = 0, D = 0; // genotype block length, decompressed length
  uint64 zLen = 0;       // compressed bytes, C - 4

  explicit VariantBlock(const std::string &file);
  const char *chrName() const { return (const char *) chr.p; }
  const char *a1() const { return (const char *) A1.p; }
  const char *a2() const { return (const char *) A2.p; }
};

// The identifying data, up to the genotype block's two lengths.
void readIdentifyingData(BgenReader &rd, VariantBlock &v);

// A genotype block, from its compressed bytes to its D uncompressed ones.
struct GenotypeBlock {
  enum class State {
    Read,        // compressed bytes read, room made for D bytes
    BeyondReach, // D more than the compressed bytes can ever give: no room made
    Inflated,    // exactly D bytes in data
    Refused      // the compressed bytes are not a zlib stream of exactly D bytes
  };
  GrowBuf compressed, data;
  uint64 zLen = 0;
  uint32_t D = 0;
  State state = State::Read;
  // What zlib's one-shot uncompress would report as its failure: a refused stream, and as
  // surely a D beyond reach, which it is spared trying.
  bool uncompressFailed() const { return state == State::BeyondReach || state == State::Refused; }
};

// Read step: the compressed genotype data of v into g, and room for its D bytes.
void readGenotypeBlock(BgenReader &rd, const VariantBlock &v, GenotypeBlock &g);
// Uncompress step, for a block in state Read; safe on any thread, one inflater per thread.
void uncompressGenotypeBlock(ZlibBlockInflater &inflater, GenotypeBlock &g);
// Throws uncompress's failure for a block that was not inflated; the check calls it on the block
// it takes, so the failure comes in file order.
void requireInflated(const GenotypeBlock &g);

// The block whose genotypes are being parsed, for the parse's messages: the reader may be ahead.
struct BlockPlace {
  const std::string &file;
  uint64 block, Mbgen;
  std::string where() const;
  [[noreturn]] void fail(const std::string &what) const;
  // A violated structural condition inside the block.
  [[noreturn]] void hardStopHere(const char *condition) const;
};

// Parse step: the layout-2 data of an uncompressed genotype block up to its probabilities, which
// are all present: two bytes per sample, in sample order.
struct Probabilities {
  const uchar *bytes;
  bool phased;
};
Probabilities parseGenotypeBlock(const BlockPlace &place, const uchar *data, uint32_t D, uint64 Nimputed);

// Probability byte v is v / 255.
struct ProbabilityTable {
  double lut[256];
  ProbabilityTable() {
    for (int v = 0; v < 256; v++) lut[v] = v / 255.0;
  }
};

#endif
