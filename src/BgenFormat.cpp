#include "BgenFormat.hpp"

#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "Endian.hpp"
#include "ZlibBlock.hpp"

using namespace std;

namespace {
  [[noreturn]] void stopRead(const string &message) { throw ReadFailure::asError(message); }
  [[noreturn]] void stopHard(const string &condition, const string &context) {
    throw ReadFailure::asHardStop(condition, context);
  }

  // Identifiers, and the blocks of variants not in the bim file, up to this long are read
  // through the buffer rather than sought past: a seek costs a system call.
  const uint64 SHORT_SKIP = 1 << 14;

  // A deflate stream expands by at most 1032:1, so a larger D can never be met: refuse it
  // before allocating for it.
  const uint64 MAX_INFLATE_RATIO = 1032;
}

GrowBuf::~GrowBuf() { free(p); }

void GrowBuf::reserve(uint64 bytes, const char *name, const string &file) {
  if (bytes <= cap && p != nullptr) return;
  free(p);
  p = (uchar *) malloc(bytes ? bytes : 1);
  if (p == nullptr)
    stopHard(string(name) + " != NULL", "bgen file " + file + ": cannot allocate " + to_string(bytes) + " bytes");
  cap = bytes;
}

// ---------------------------------------------------------------- reader

BgenReader::BgenReader(const string &bgenFile) : file(bgenFile) {
  fin = fopen(file.c_str(), "rb");
  if (fin == nullptr) stopHard("finBgen != NULL", "bgen file " + file + ": cannot open for reading");
  // Blocks are small and many: a large buffer turns them into few system reads.
  const size_t IO_BUF_BYTES = 1 << 20;
  ioBuf = (char *) malloc(IO_BUF_BYTES);
  if (ioBuf == nullptr) {
    close(); // a constructor that throws runs no destructor
    stopHard("ioBuf != NULL", "bgen file " + file + ": cannot allocate read buffer");
  }
  setvbuf(fin, ioBuf, _IOFBF, IO_BUF_BYTES);
  fseeko(fin, 0, SEEK_END);
  off_t end = ftello(fin);
  size = end < 0 ? 0 : (uint64) end;
  fseeko(fin, 0, SEEK_SET);
}

// May be called again, as the destructor does after an explicit close: the pointers are nulled.
// The stream is closed before its buffer is freed.
void BgenReader::close() {
  if (fin != nullptr) fclose(fin);
  free(ioBuf);
  fin = nullptr;
  ioBuf = nullptr;
}

string BgenReader::where() const {
  return block == 0 ? string("header") : "variant block " + to_string(block) + " of " + to_string(Mbgen);
}

void BgenReader::fail(const string &what) const { stopRead("bgen file " + file + ": " + where() + ": " + what); }

void BgenReader::truncated(const char *field) const {
  stopRead("bgen file " + file + " ends early: " + where() + " cut short in " + field);
}

void BgenReader::read(void *dst, uint64 bytes, const char *field) {
  // Keeps pos <= size, on which the unsigned subtraction in remaining() depends.
  if (bytes > remaining()) truncated(field);
  if (fread(dst, 1, bytes, fin) != bytes) truncated(field); // the file shrank under us
  pos += bytes;
}

void BgenReader::skip(uint64 bytes, const char *field) {
  if (bytes > remaining()) truncated(field);
  if (bytes <= SHORT_SKIP) {
    uchar scratch[SHORT_SKIP];
    // read advances pos itself, hence the return before the addition below.
    read(scratch, bytes, field);
    return;
  }
  // Seeking past the end of a file succeeds, so only the check against remaining() catches a block
  // that is cut short.
  if (fseeko(fin, (off_t) bytes, SEEK_CUR) != 0) truncated(field);
  pos += bytes;
}

void BgenReader::seekTo(uint64 target, const char *field) {
  if (target > size) truncated(field);
  if (fseeko(fin, (off_t) target, SEEK_SET) != 0) truncated(field);
  pos = target;
}

uint32_t BgenReader::read32(const char *field) {
  uchar b[4];
  read(b, 4, field);
  return Endian::le32(b);
}

uint16_t BgenReader::read16(const char *field) {
  uchar b[2];
  read(b, 2, field);
  return Endian::le16(b);
}

// ---------------------------------------------------------------- header and identifying data

BgenHeader readHeader(BgenReader &rd, uint64 Nimputed) {
  BgenHeader h;
  h.offset = rd.read32("offset");
  h.headerLength = rd.read32("header length");
  h.Mbgen = rd.read32("variant count");
  if (h.Mbgen == 0) stopHard("Mbgen != 0", "bgen file " + rd.file);
  h.Nbgen = rd.read32("sample count");
  if (h.Nbgen != Nimputed) stopRead("number of samples in bgen header does not match sample file");
  char magic[4];
  rd.read(magic, 4, "magic bytes");
  if (memcmp(magic, "bgen", 4) != 0) stopRead("incorrect magic bytes");
  // A header shorter than its own fixed fields would make the skip go backwards.
  if (h.headerLength < 20) rd.fail("header length " + to_string(h.headerLength) + " is less than 20");
  rd.skip(h.headerLength - 20, "free data area");
  h.flags = rd.read32("flags");
  if ((h.flags & 3) != 1) stopRead("CompressedSNPBlocks flag required to be 1");
  if (((h.flags >> 2) & 15) != 2) stopRead("Layout required to be 2 (BGEN v1.2)");
  rd.seekTo((uint64) h.offset + 4, "sample identifier block");
  rd.Mbgen = h.Mbgen;
  return h;
}

VariantBlock::VariantBlock(const string &file) {
  A1.reserve(65536 + 1, "A1", file);
  A2.reserve(65536 + 1, "A2", file);
  chr.reserve(65536, "chrStr", file); // LC < 65536, so the name and its terminator fit
}

namespace {
  // Reads a length-prefixed (4-byte signed) allele into a buffer that grows to twice its length.
  void readAllele(BgenReader &rd, GrowBuf &A, const char *name, const char *field) {
    int32_t L = (int32_t) rd.read32(field);
    if (L < 0) rd.fail(string("negative length of the ") + field);
    // Checked before reserving, so a corrupt length cannot trigger a huge allocation.
    if ((uint64) L > rd.remaining()) rd.truncated(field);
    // The extra byte is for the terminator. With the initial 65537 bytes, an allele of 65536
    // letters still fits, while one of 100000 grows the buffer to 200001.
    if ((uint64) L + 1 > A.cap) A.reserve(2 * (uint64) L + 1, name, rd.file);
    rd.read(A.p, L, field);
    A.p[L] = '\0';
  }
}

void readIdentifyingData(BgenReader &rd, VariantBlock &v) {
  // The inner call runs first and consumes the length field, leaving the reader at the identifier
  // to skip.
  rd.skip(rd.read16("variant identifier length"), "variant identifier");
  rd.skip(rd.read16("rsid length"), "rsid");
  uint16_t LC = rd.read16("chromosome length");
  rd.read(v.chr.p, LC, "chromosome");
  v.chr.p[LC] = '\0';
  v.pos = (int32_t) rd.read32("position");
  uint16_t K = rd.read16("allele count");
  if (K != 2) stopRead("non-biallelic variant found in bgen file");
  readAllele(rd, v.A1, "A1", "first allele");
  readAllele(rd, v.A2, "A2", "second allele");
  v.C = rd.read32("genotype block length");
  // C includes the 4 bytes of D, so a smaller value would make zLen wrap to a huge number.
  if (v.C < 4) rd.fail("genotype block length " + to_string(v.C) + " is less than 4");
  v.D = rd.read32("decompressed length");
  v.zLen = v.C - 4;
}

// ---------------------------------------------------------------- genotype block

void readGenotypeBlock(BgenReader &rd, const VariantBlock &v, GenotypeBlock &g) {
  // read would catch this too, but only after reserve had been asked for zLen bytes.
  if (v.zLen > rd.remaining()) rd.truncated("compressed genotype data");
  g.compressed.reserve(v.zLen, "zBuf", rd.file);
  rd.read(g.compressed.p, v.zLen, "compressed genotype data");
  g.zLen = v.zLen;
  g.D = v.D;
  // With zLen = 10 the limit is 10 * 1032 + 64 = 10384 bytes. The compressed bytes are already
  // consumed at this point, so the reader stands at the next block either way.
  if ((uint64) v.D > v.zLen * MAX_INFLATE_RATIO + 64) {
    g.state = GenotypeBlock::State::BeyondReach;
    return;
  }
  g.data.reserve(v.D, "buf", rd.file);
  g.state = GenotypeBlock::State::Read;
}

// Needs the room for D bytes that readGenotypeBlock makes only when it leaves the state at Read.
void uncompressGenotypeBlock(ZlibBlockInflater &inflater, GenotypeBlock &g) {
  g.state = inflater.inflateExactly(g.compressed.p, g.zLen, g.data.p, g.D) ? GenotypeBlock::State::Inflated
                                                                           : GenotypeBlock::State::Refused;
}

void requireInflated(const GenotypeBlock &g) {
  // Refused by zlib, or with a D its compressed bytes cannot reach, which zlib is spared:
  // uncompress fails on both.
  if (g.uncompressFailed()) stopRead("uncompress() failed");
}

// ---------------------------------------------------------------- layout-2 data

string BlockPlace::where() const { return "variant block " + to_string(block) + " of " + to_string(Mbgen); }

void BlockPlace::fail(const string &what) const { stopRead("bgen file " + file + ": " + where() + ": " + what); }

void BlockPlace::hardStopHere(const char *condition) const {
  stopHard(condition, "bgen file " + file + ", " + where());
}

namespace {
  // Walks the D decompressed bytes of a genotype block; never past them.
  class BlockCursor {
    const BlockPlace &place;
    const uchar *at, *end;
    uint32_t D;
    uint64 Nimputed;

  public:
    BlockCursor(const BlockPlace &blockPlace, const uchar *data, uint32_t decompressed, uint64 nImputed)
        : place(blockPlace), at(data), end(data + decompressed), D(decompressed), Nimputed(nImputed) {}
    // Ends the run unless at least bytes are left.
    void need(uint64 bytes) const {
      // Compares the bytes left with those wanted, without forming a pointer past the end. The
      // total in the message is 4 + 2 + 1 + 1 + 1 + 1 fixed bytes plus 3 a sample, so 100 samples
      // need 310.
      if ((uint64) (end - at) < bytes)
        place.fail("genotype block too short: decompressed length " + to_string(D) + " but " + to_string(Nimputed) +
                   " samples need " + to_string(10 + 3 * Nimputed) + " bytes");
    }
    // The next bytes, which need must have vouched for.
    const uchar *take(uint64 bytes) {
      const uchar *p = at;
      at += bytes;
      return p;
    }
  };

  // Every sample diploid (ploidy byte 2): the block's calls have no missingness.
  void checkPloidy(const uchar *ploidy, uint64 Nimputed) {
    // Eight at a time while they are all 2.
    uint64 i = 0;
    while (i + 8 <= Nimputed) {
      uint64_t eight;
      memcpy(&eight, ploidy + i, 8);
      if (eight != 0x0202020202020202ULL) break;
      i += 8;
    }
    for (; i < Nimputed; i++)
      if (ploidy[i] != 2) stopRead("bgen file from imputation required to have no missingness");
  }
}

Probabilities parseGenotypeBlock(const BlockPlace &place, const uchar *data, uint32_t D, uint64 Nimputed) {
  BlockCursor cur(place, data, D, Nimputed);
  cur.need(4);
  const uint32_t Ncheck = Endian::le32(cur.take(4));
  if (Ncheck != Nimputed) place.hardStopHere("Ncheck==Nimputed");
  cur.need(4);
  const uint32_t Kin = Endian::le16(cur.take(2));
  if (Kin != 2U) place.hardStopHere("K==2U");
  const uint32_t Pmin = *cur.take(1);
  if (Pmin != 2U) place.hardStopHere("Pmin==2U");
  const uint32_t Pmax = *cur.take(1);
  if (Pmax != 2U) place.hardStopHere("Pmax==2U");
  cur.need(Nimputed);
  checkPloidy(cur.take(Nimputed), Nimputed);
  cur.need(2);
  const uint32_t Phased = *cur.take(1);
  if (!(Phased == 0U || Phased == 1U)) place.hardStopHere("Phased==0U || Phased==1U");
  const uint32_t B = *cur.take(1);
  if (B != 8) stopRead("bgen file required to use 8-bit coding");
  cur.need(2 * Nimputed);
  return Probabilities{cur.take(2 * Nimputed), Phased == 1U};
}
