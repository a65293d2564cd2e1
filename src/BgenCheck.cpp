#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/types.h>


#include "Agreement.hpp"
#include "BedFile.hpp"
#include "BedRow.hpp"
#include "Checks.hpp"
#include "Endian.hpp"
#include "Helpers.hpp"
#include "TableText.hpp"
#include "ZlibBlock.hpp"

using namespace std;

// The BGEN check as a pipeline, one step per function, for each variant block:
// identifying data -> match to the .bim -> genotype block (read, bound-check, inflate) ->
// probability walk -> agreement and the table row. The reader carries the file and the block
// being read, so every step's failure names both.

namespace {

  // A buffer that is allocated once and only ever grows; failure to allocate ends the run.
  struct GrowBuf {
    uchar *p = nullptr;
    uint64 cap = 0;
    ~GrowBuf() { free(p); }
    // Old content is not kept.
    void reserve(uint64 bytes, const char *name, const string &file) {
      if (bytes <= cap && p != nullptr) return;
      free(p);
      p = (uchar *) malloc(bytes ? bytes : 1);
      if (p == nullptr)
        hardStop(string(name) + " != NULL", "bgen file " + file + ": cannot allocate " + to_string(bytes) + " bytes");
      cap = bytes;
    }
  };

  // Sequential reader that tracks its own position, so every length read from the file
  // is checked against what remains before anything is allocated, read or skipped.
  class BgenReader {
    FILE *fin = nullptr;
    char *ioBuf = nullptr;
    uint64 size = 0, pos = 0;
    static const uint64 SHORT_SKIP = 1 << 14;

  public:
    const string file;
    uint64 block = 0, Mbgen = 0; // 1-based block being read, 0 in the header

    explicit BgenReader(const string &bgenFile) : file(bgenFile) {
      fin = fopen(file.c_str(), "rb");
      if (fin == nullptr) hardStop("finBgen != NULL", "bgen file " + file + ": cannot open for reading");
      // Blocks are small and many: a large buffer turns them into few system reads.
      const size_t IO_BUF_BYTES = 1 << 20;
      ioBuf = (char *) malloc(IO_BUF_BYTES);
      if (ioBuf == nullptr) hardStop("ioBuf != NULL", "bgen file " + file + ": cannot allocate read buffer");
      setvbuf(fin, ioBuf, _IOFBF, IO_BUF_BYTES);
      fseeko(fin, 0, SEEK_END);
      off_t end = ftello(fin);
      size = end < 0 ? 0 : (uint64) end;
      fseeko(fin, 0, SEEK_SET);
    }
    ~BgenReader() { close(); }
    void close() {
      if (fin != nullptr) fclose(fin);
      free(ioBuf);
      fin = nullptr;
      ioBuf = nullptr;
    }

    uint64 remaining() const { return size - pos; }

    string where() const {
      return block == 0 ? string("header") : "variant block " + to_string(block) + " of " + to_string(Mbgen);
    }
    [[noreturn]] void fail(const string &what) const { errorExit("bgen file " + file + ": " + where() + ": " + what); }
    [[noreturn]] void truncated(const char *field) const {
      errorExit("bgen file " + file + " ends early: " + where() + " cut short in " + field);
    }
    // A violated structural condition inside the block being read.
    [[noreturn]] void hardStopHere(const char *condition) const {
      hardStop(condition, "bgen file " + file + ", " + where());
    }

    void read(void *dst, uint64 bytes, const char *field) {
      if (bytes > remaining()) truncated(field);
      if (fread(dst, 1, bytes, fin) != bytes) truncated(field); // the file shrank under us
      pos += bytes;
    }
    void skip(uint64 bytes, const char *field) {
      if (bytes > remaining()) truncated(field);
      // Short skips (identifiers, the blocks of variants not in the bim file) are read through the
      // buffer: a seek costs a system call.
      if (bytes <= SHORT_SKIP) {
        uchar scratch[SHORT_SKIP];
        read(scratch, bytes, field);
        return;
      }
      if (fseeko(fin, (off_t) bytes, SEEK_CUR) != 0) truncated(field);
      pos += bytes;
    }
    void seekTo(uint64 target, const char *field) {
      if (target > size) truncated(field);
      if (fseeko(fin, (off_t) target, SEEK_SET) != 0) truncated(field);
      pos = target;
    }
    uint32_t read32(const char *field) {
      uchar b[4];
      read(b, 4, field);
      return Endian::le32(b);
    }
    uint16_t read16(const char *field) {
      uchar b[2];
      read(b, 2, field);
      return Endian::le16(b);
    }
  };

  // A deflate stream expands by at most 1032:1, so a larger D can never be met: refuse it
  // before allocating for it.
  const uint64 MAX_INFLATE_RATIO = 1032;

  // The header fields the check uses.
  struct BgenHeader {
    uint32_t offset = 0, headerLength = 0, Mbgen = 0, Nbgen = 0, flags = 0;
  };

  // Reads and checks the header, and moves to the first variant block.
  BgenHeader readHeader(BgenReader &rd, uint64 Nimputed) {
    BgenHeader h;
    h.offset = rd.read32("offset");
    h.headerLength = rd.read32("header length");
    h.Mbgen = rd.read32("variant count");
    if (h.Mbgen == 0) hardStop("Mbgen != 0", "bgen file " + rd.file);
    h.Nbgen = rd.read32("sample count");
    if (h.Nbgen != Nimputed) errorExit("number of samples in bgen header does not match sample file");
    char magic[4];
    rd.read(magic, 4, "magic bytes");
    if (memcmp(magic, "bgen", 4) != 0) errorExit("incorrect magic bytes");
    // A header shorter than its own fixed fields would make the skip go backwards.
    if (h.headerLength < 20) rd.fail("header length " + to_string(h.headerLength) + " is less than 20");
    rd.skip(h.headerLength - 20, "free data area");
    h.flags = rd.read32("flags");
    if ((h.flags & 3) != 1) errorExit("CompressedSNPBlocks flag required to be 1");
    if (((h.flags >> 2) & 15) != 2) errorExit("Layout required to be 2 (BGEN v1.2)");
    rd.seekTo((uint64) h.offset + 4, "sample identifier block");
    rd.Mbgen = h.Mbgen;
    return h;
  }

  // One variant block: its identifying data and the lengths of its genotype block. The buffers
  // are allocated once per file and grow with the longest allele.
  struct VariantBlock {
    GrowBuf chr, A1, A2;
    int32_t pos = 0;
    uint32_t C = 0, D = 0; // genotype block length, decompressed length
    uint64 zLen = 0;       // compressed bytes, C - 4

    explicit VariantBlock(const string &file) {
      A1.reserve(65536 + 1, "A1", file);
      A2.reserve(65536 + 1, "A2", file);
      chr.reserve(65536, "chrStr", file); // LC < 65536, so the name and its terminator fit
    }
    const char *chrName() const { return (const char *) chr.p; }
    const char *a1() const { return (const char *) A1.p; }
    const char *a2() const { return (const char *) A2.p; }
  };

  // Reads a length-prefixed (4-byte signed) allele into a buffer that grows to twice its length.
  void readAllele(BgenReader &rd, GrowBuf &A, const char *name, const char *field) {
    int32_t L = (int32_t) rd.read32(field);
    if (L < 0) rd.fail(string("negative length of the ") + field);
    if ((uint64) L > rd.remaining()) rd.truncated(field);
    if ((uint64) L + 1 > A.cap) A.reserve(2 * (uint64) L + 1, name, rd.file);
    rd.read(A.p, L, field);
    A.p[L] = '\0';
  }

  // The identifying data, up to the genotype block's two lengths.
  void readIdentifyingData(BgenReader &rd, VariantBlock &v) {
    rd.skip(rd.read16("variant identifier length"), "variant identifier");
    rd.skip(rd.read16("rsid length"), "rsid");
    uint16_t LC = rd.read16("chromosome length");
    rd.read(v.chr.p, LC, "chromosome");
    v.chr.p[LC] = '\0';
    v.pos = (int32_t) rd.read32("position");
    uint16_t K = rd.read16("allele count");
    if (K != 2) errorExit("non-biallelic variant found in bgen file");
    readAllele(rd, v.A1, "A1", "first allele");
    readAllele(rd, v.A2, "A2", "second allele");
    v.C = rd.read32("genotype block length");
    if (v.C < 4) rd.fail("genotype block length " + to_string(v.C) + " is less than 4");
    v.D = rd.read32("decompressed length");
    v.zLen = v.C - 4;
  }

  // The .bim index of the variant, matched by position and alleles in either order (the second
  // order wins), or -1. The chromosome is not used. reversed: matched with the alleles the other
  // way round, so the dosage counts the .bim file's second allele.
  int matchBim(const VariantBlock &v, const IdIndex &posA1A2ToBimInd, string &key, bool &reversed) {
    int bimInd = -1;
    reversed = false;
    const string posStr = to_string(v.pos);
    key.assign(posStr).append("_").append(v.a1()).append("_").append(v.a2());
    IdIndex::const_iterator it = posA1A2ToBimInd.find(key);
    if (it != posA1A2ToBimInd.end()) bimInd = it->second;
    key.assign(posStr).append("_").append(v.a2()).append("_").append(v.a1());
    it = posA1A2ToBimInd.find(key);
    if (it != posA1A2ToBimInd.end()) {
      bimInd = it->second;
      reversed = strcmp(v.a1(), v.a2()) != 0;
    }
    return bimInd;
  }

  // Reads the compressed genotype block and inflates it into buf: D bytes, exactly.
  void readGenotypeBlock(BgenReader &rd, const VariantBlock &v, GrowBuf &zBuf, GrowBuf &buf,
                         ZlibBlockInflater &inflater) {
    if (v.zLen > rd.remaining()) rd.truncated("compressed genotype data");
    zBuf.reserve(v.zLen, "zBuf", rd.file);
    rd.read(zBuf.p, v.zLen, "compressed genotype data");
    if ((uint64) v.D > v.zLen * MAX_INFLATE_RATIO + 64) errorExit("uncompress() failed");
    buf.reserve(v.D, "buf", rd.file);
    if (!inflater.inflateExactly(zBuf.p, v.zLen, buf.p, v.D)) errorExit("uncompress() failed");
  }

  // Walks the D decompressed bytes of a genotype block; never past them.
  class BlockCursor {
    const BgenReader &rd;
    const uchar *at, *end;
    uint32_t D;
    uint64 Nimputed;

  public:
    BlockCursor(const BgenReader &reader, const uchar *data, uint32_t decompressed, uint64 nImputed)
        : rd(reader), at(data), end(data + decompressed), D(decompressed), Nimputed(nImputed) {}
    // Ends the run unless at least bytes are left.
    void need(uint64 bytes) const {
      if ((uint64) (end - at) < bytes)
        rd.fail("genotype block too short: decompressed length " + to_string(D) + " but " + to_string(Nimputed) +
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
      if (ploidy[i] != 2) errorExit("bgen file from imputation required to have no missingness");
  }

  // The probability data's header and ploidy bytes, up to the probabilities: returns the phased
  // flag, with the cursor at 2 * Nimputed probability bytes that are all present.
  bool readLayoutHeader(BlockCursor &cur, const BgenReader &rd, uint64 Nimputed) {
    cur.need(4);
    const uint32_t Ncheck = Endian::le32(cur.take(4));
    if (Ncheck != Nimputed) rd.hardStopHere("Ncheck==Nimputed");
    cur.need(4);
    const uint32_t Kin = Endian::le16(cur.take(2));
    if (Kin != 2U) rd.hardStopHere("K==2U");
    const uint32_t Pmin = *cur.take(1);
    if (Pmin != 2U) rd.hardStopHere("Pmin==2U");
    const uint32_t Pmax = *cur.take(1);
    if (Pmax != 2U) rd.hardStopHere("Pmax==2U");
    cur.need(Nimputed);
    checkPloidy(cur.take(Nimputed), Nimputed);
    cur.need(2);
    const uint32_t Phased = *cur.take(1);
    if (!(Phased == 0U || Phased == 1U)) rd.hardStopHere("Phased==0U || Phased==1U");
    const uint32_t B = *cur.take(1);
    if (B != 8) errorExit("bgen file required to use 8-bit coding");
    cur.need(2 * Nimputed);
    return Phased == 1U;
  }

  // Probability byte v is v / 255.
  struct ProbabilityTable {
    double lut[256];
    ProbabilityTable() {
      for (int v = 0; v < 256; v++) lut[v] = v / 255.0;
    }
  };

  // The agreement of the dosages with the array genotypes, over the samples with both; each
  // such sample's pair also goes to its per-sample sums, with the dosage counting the .bim file's
  // first allele (reversed: 2 minus the dosage as stored).
  AgreementSums dosageAgreement(const uchar *probs, bool phased, const ListedGenos &listed, uint64 Nimputed,
                                const double *lut, const vector<int> &famInds, bool reversed, SampleQc &qc) {
    // Unphased: P(first/first) and P(first/second); phased: P(first) on each haplotype.
    const double w = phased ? 1.0 : 2.0;
    // The array genotype's own sums are whole numbers, kept exactly in integers; the dosage sums
    // are added in sample order, as floating-point sums must be to give the same result.
    uint64 num = 0, sumX = 0, sumXX = 0;
    double sumY = 0, sumXY = 0, sumYY = 0;
    for (uint64 i = 0; i < Nimputed; i++, probs += 2) {
      const double gImp = lut[probs[0]] * w + lut[probs[1]];
      const int g = listed[i];
      if (g == 3) continue; // no fam entry or no array call
      // The same dosage in 255ths, a whole number.
      const int64_t k = phased ? probs[0] + probs[1] : 2 * probs[0] + probs[1];
      qc.addImputed((uint64) famInds[i], g, reversed ? 510 - k : k);
      num++;
      sumX += g;
      sumXX += g * g;
      sumY += gImp;
      sumXY += g * gImp;
      sumYY += gImp * gImp;
    }
    return AgreementSums::fromExactArraySums(num, sumX, sumXX, sumY, sumXY, sumYY);
  }

  // The counts behind the section's closing lines.
  struct ImputedCounters {
    uint64 inBim = 0, commonInBim = 0, lowR2 = 0;
  };

  // The variant's row of the imputed table, and its counts.
  void writeImputedRow(FileUtils::AutoGzOfstream &foutImputedStats, string &row, const VariantBlock &v,
                       const AgreementSums &sums, ImputedCounters &ctr) {
    const double AF = sums.AF(), AFimp = sums.AFother(), r2 = sums.r2();
    ctr.inBim++;
    if (0.05 < AFimp && AFimp < 0.95) {
      ctr.commonInBim++;
      if (isLowR2(r2)) ctr.lowR2++;
    }
    row.assign(v.chrName()).append(":");
    TableText::appendInt(row, v.pos);
    row.append("_").append(v.a1()).append("_").append(v.a2());
    appendAgreement(row, AF, AFimp, r2);
    foutImputedStats << row;
  }

  // The .sample file beside the BGEN file: its samples' fam indices, and the section's first lines.
  vector<int> readBgenSamples(const string &bgenSamplePrefix, const IdIndex &IDpairToFamInd,
                              const IdIndex &IDimpToFamInd, uint64 N) {
    vector<int> famInds = getFamInds(bgenSamplePrefix + ".sample", IDpairToFamInd, IDimpToFamInd, true);
    const uint64 Nimputed = famInds.size();
    cout << "Read IDs of " << Nimputed << " samples in sample file" << endl;
    const uint64 ctrNotInFam = countNotInFam(famInds);
    if (Nimputed - ctrNotInFam < N)
      cout << "WARNING: " << N - (Nimputed - ctrNotInFam)
           << " samples without imputed data will not have probes near other SNPs masked" << endl;
    return famInds;
  }

} // namespace

void checkBgenSample(vector<int> &bimSnpFound, FileUtils::AutoGzOfstream &foutImputedStats, const char *bgenFile,
                     const IdIndex &IDpairToFamInd, const IdIndex &IDimpToFamInd,
                     const IdIndex &posA1A2ToBimInd, uint64 M, uint64 N, FILE *finBed, SampleQc &qc) {
  const string bgenName = bgenFile;
  const string bgenSamplePrefix = bgenName.substr(0, bgenName.length() - 5);
  cout << "====> Checking bgen and sample files: " << bgenSamplePrefix << ".{bgen,sample}" << endl;
  cout << endl;
  const vector<int> famInds = readBgenSamples(bgenSamplePrefix, IDpairToFamInd, IDimpToFamInd, N);
  const uint64 Nimputed = famInds.size();

  BgenReader rd(bgenName);
  const BgenHeader header = readHeader(rd, Nimputed);
  cout << "Reading data for " << header.Mbgen << " variants in bgen file" << endl;
  static const ProbabilityTable probability;

  BedRowBuffer bedLineIn(N);
  VariantBlock v(bgenName);
  GrowBuf zBuf, buf;
  ZlibBlockInflater inflater;
  zBuf.reserve(3 * (uint64) header.Nbgen + 100, "zBuf", bgenName);
  buf.reserve(3 * (uint64) header.Nbgen + 100, "buf", bgenName);
  ListedGenos listed(famInds, N);
  ImputedCounters ctr;
  string key, row;
  for (uint32_t mbgen = 0; mbgen < header.Mbgen; mbgen++) {
    rd.block = mbgen + 1;
    if (rd.remaining() == 0)
      errorExit("bgen file " + bgenName + " ends early: " + to_string(mbgen) + " of " + to_string(header.Mbgen) +
                " variant blocks present");
    readIdentifyingData(rd, v);
    bool reversed;
    const int bimInd = matchBim(v, posA1A2ToBimInd, key, reversed);
    if (bimInd == -1) {
      rd.skip(v.zLen, "compressed genotype data");
      continue;
    }
    readGenotypeBlock(rd, v, zBuf, buf, inflater);
    BlockCursor cur(rd, buf.p, v.D, Nimputed);
    const bool phased = readLayoutHeader(cur, rd, Nimputed);
    readBedLine(bedLineIn.data(), finBed, M, N, bimInd);
    listed.decode(bedLineIn.data());
    const AgreementSums sums = dosageAgreement(cur.take(2 * Nimputed), phased, listed, Nimputed, probability.lut,
                                                famInds, reversed, qc);
    bimSnpFound[bimInd] = 1;
    writeImputedRow(foutImputedStats, row, v, sums, ctr);
  }
  rd.close();

  cout << "Checked consistency between PLINK and BGEN genotypes for " << ctr.inBim << " variants" << endl;
  if (ctr.lowR2)
    cout << "WARNING: " << ctr.lowR2 << " of " << ctr.commonInBim << " common variants have r2<0.9 vs. bed file genotypes"
         << endl;
  cout << endl << endl;
}
